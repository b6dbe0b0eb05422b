#include "vocira/core/result.hpp"
