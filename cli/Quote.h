// File names in messages, quoted the way a shell would need them, so that a
// name holding a newline or an escape sequence cannot rewrite the terminal.
#pragma once

#include <string>
#include <string_view>

namespace addrconv::cli {

// `name` as is when it holds only characters that need no quoting in a
// shell (letters, digits, printable UTF-8, and -_./,:+=@%); otherwise in
// single quotes, a single quote as '\'' and every control character or
// byte that is not UTF-8 as $'\n', $'\t' or $'\ooo' between quoted runs:
//   QuoteName("a b")   == "'a b'"
//   QuoteName("a\nb")  == "'a'$'\\n''b'"
std::string QuoteName(std::string_view name);

}  // namespace addrconv::cli
