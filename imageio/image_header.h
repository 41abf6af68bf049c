// What an image file's own structure says, checked against the file before
// any decoder is given it: a file cut short (its strips, chunks or markers
// run past its end) and a header that claims more pixels than the file's
// bytes could decode at its compression's largest ratio are refused here, so
// that no decoder reads past the data it has or allocates what a crafted
// header asks for.
#pragma once

#include <cstdint>
#include <string>

#include "imageio/file_io.h"

namespace velora::imageio {

// Throws FileError (`what` followed by the reason) for a TIFF, OpenEXR, PNG or
// JPEG file whose structure is cut short or whose header claims more than it
// can hold. Files of other kinds, and what the checks cannot judge, pass.
void check_image_structure(const InputFile& file, const std::string& what);

}  // namespace velora::imageio
