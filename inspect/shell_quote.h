// Words for a POSIX shell, quoted so that the shell reads each back exactly:
// the commands the report suggests, the command the demo prints and the
// scripts the farm submits.
#pragma once

#include <string>
#include <string_view>

namespace velora {

enum class Quoting {
    WhenNeeded,  // as is when every character is safe, else in single quotes
    Readable,    // as is when safe, else in double quotes when nothing in it is special there, else single quotes
    Always,      // always in single quotes, whatever it holds (generated scripts)
};

// A word is safe unquoted when it is not empty and holds only letters,
// digits and / . _ - + , : = % @. A single quote inside single quotes is
// written '\''.
std::string shell_quote(std::string_view word, Quoting quoting = Quoting::WhenNeeded);

}  // namespace velora
