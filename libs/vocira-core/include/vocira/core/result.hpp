// The error values of the base library, under the names the rest of the
// program has always used.
#pragma once

#include "vocira/base/error.hpp"
#include "vocira/base/result.hpp"

namespace vocira_core {

using vocira_base::Err;
using vocira_base::Error;
using vocira_base::ErrorKind;
using vocira_base::Result;
using vocira_base::Status;

}  // namespace vocira_core
