// Warnings a codec gives while it decodes around damaged data (libjpeg goes
// on past data cut short or a bad code, filling what it lacks with grey, and
// only warns). The reader treats them as errors: each is noted on the thread
// that decodes, and read once the file is read.
#pragma once

#include <string>

namespace velora::imageio {

// Notes a warning on this thread; the first since the last take is kept.
void note_decoder_warning(const std::string& text);

// The warning noted on this thread since the last call, or "" for none;
// clears it.
std::string take_decoder_warning();

}  // namespace velora::imageio
