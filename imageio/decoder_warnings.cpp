/*
 * Holds one warning per thread; the flag alone decides whether the string counts.
 */
#include "imageio/decoder_warnings.h"

namespace velora::imageio {
namespace {

thread_local std::string t_warning;
thread_local bool t_warned = false;

}  // namespace

void note_decoder_warning(const std::string& text) {
    if (t_warned) return;
    t_warned = true;
    // Empty text is replaced because read_file takes an empty result as no warning.
    t_warning = text.empty() ? "the decoder reported damaged data" : text;
}

std::string take_decoder_warning() {
    if (!t_warned) return {};
    t_warned = false;
    return std::move(t_warning);
}

}  // namespace velora::imageio
