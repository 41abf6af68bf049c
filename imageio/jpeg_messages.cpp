// libjpeg reports data it decodes around (a marker where entropy-coded data
// should go on, a file cut short, a bad Huffman code) as a warning, fills
// the rest with grey and goes on; OpenImageIO's reader passes such warnings
// over, so a damaged file would read as a picture. Every reader's error
// manager starts from jpeg_std_error: the definition here takes the
// library's and has it note each warning (imageio/decoder_warnings.h) instead
// of printing it, so that the tool refuses the file. Trace messages go on to
// the library's own handler.
#include <dlfcn.h>

#include <atomic>
#include <cstdio>

#include <jpeglib.h>

#include "imageio/decoder_warnings.h"

namespace {

using StdError = struct jpeg_error_mgr* (*)(struct jpeg_error_mgr*);
using Emit = void (*)(j_common_ptr, int);

// The library's own handler, the same for every manager it sets up.
std::atomic<Emit> g_emit{nullptr};

void note_warning(j_common_ptr cinfo, int level) {
    if (level >= 0) {
        if (const Emit emit = g_emit.load()) emit(cinfo, level);
        return;
    }
    char text[JMSG_LENGTH_MAX] = {};
    cinfo->err->format_message(cinfo, text);
    ++cinfo->err->num_warnings;
    velora::imageio::note_decoder_warning(text);
}

}  // namespace

extern "C" struct jpeg_error_mgr* jpeg_std_error(struct jpeg_error_mgr* err) {
    static const StdError real = reinterpret_cast<StdError>(::dlsym(RTLD_NEXT, "jpeg_std_error"));
    if (!real) return err;
    struct jpeg_error_mgr* mgr = real(err);
    if (mgr && mgr->emit_message != note_warning) {
        g_emit.store(mgr->emit_message);
        mgr->emit_message = note_warning;
    }
    return mgr;
}
