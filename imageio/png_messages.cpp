// libpng prints "libpng error: MESSAGE" on standard error whenever the error
// handler it was given returns, as OpenImageIO's does (it keeps the message
// and reports it itself). The tool's own line already names the file and the
// reason, so reading a damaged PNG must not print a second line of its own.
// The library's calls that set a PNG struct's error handler reach these
// definitions first; they give libpng a handler that passes the message on
// to the one asked for and then ends the failed call as libpng itself would,
// without printing.
#include <dlfcn.h>
#include <png.h>

#include <mutex>
#include <unordered_map>

namespace {

std::mutex g_mutex;
// The handler each struct was given. Structs are few at a time and their
// addresses are reused, so the table stays small.
std::unordered_map<const void*, png_error_ptr> g_handlers;

png_error_ptr handler_of(const void* png) {
    const std::lock_guard lock(g_mutex);
    const auto it = g_handlers.find(png);
    return it == g_handlers.end() ? nullptr : it->second;
}

[[noreturn]] void quiet_error(png_structp png, png_const_charp message) {
    if (const png_error_ptr keep = handler_of(png)) keep(png, message);
    png_longjmp(png, 1);
}

template <class F>
F real(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

using Create = png_structp (*)(png_const_charp, png_voidp, png_error_ptr, png_error_ptr);
using SetError = void (*)(png_structrp, png_voidp, png_error_ptr, png_error_ptr);

png_structp create(Create make, png_const_charp version, png_voidp error_ptr, png_error_ptr error_fn,
                   png_error_ptr warn_fn) {
    if (!make) return nullptr;
    png_structp png = make(version, error_ptr, error_fn ? quiet_error : nullptr, warn_fn);
    if (png && error_fn) {
        const std::lock_guard lock(g_mutex);
        g_handlers[png] = error_fn;
    }
    return png;
}

}  // namespace

extern "C" png_structp png_create_read_struct(png_const_charp version, png_voidp error_ptr, png_error_ptr error_fn,
                                              png_error_ptr warn_fn) {
    static const Create make = real<Create>("png_create_read_struct");
    return create(make, version, error_ptr, error_fn, warn_fn);
}

extern "C" png_structp png_create_write_struct(png_const_charp version, png_voidp error_ptr, png_error_ptr error_fn,
                                               png_error_ptr warn_fn) {
    static const Create make = real<Create>("png_create_write_struct");
    return create(make, version, error_ptr, error_fn, warn_fn);
}

extern "C" void png_set_error_fn(png_structrp png, png_voidp error_ptr, png_error_ptr error_fn, png_error_ptr warn_fn) {
    static const SetError set = real<SetError>("png_set_error_fn");
    if (!set) return;
    {
        const std::lock_guard lock(g_mutex);
        if (error_fn) g_handlers[png] = error_fn;
        else g_handlers.erase(png);
    }
    set(png, error_ptr, error_fn ? quiet_error : nullptr, warn_fn);
}
