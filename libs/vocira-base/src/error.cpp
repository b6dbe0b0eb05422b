/*
 * Prints an error's text alone, leaving out its kind.
 */
#include "vocira/base/error.hpp"

#include <ostream>

namespace vocira_base {

std::ostream& operator<<(std::ostream& out, const Error& error) { return out << error.text; }

}  // namespace vocira_base
