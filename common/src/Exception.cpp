/*
 * Keeps the message as a string in the base class, so the pointer from what() stays usable while
 * the exception object lives unmodified.
 */
#include "vr_common/Exception.h"

namespace Vantrel {

// A null message becomes an empty one, as std::string cannot be built from null.
Exception::Exception(const char* message) : message_(message ? message : "") {}
Exception::~Exception() = default;
const char* Exception::what() const noexcept { return message_.c_str(); }

InvalidArgumentException::InvalidArgumentException(const char* message) : Exception(message) {}
InvalidArgumentException::~InvalidArgumentException() = default;

NullPointerException::NullPointerException() : Exception("") {}
NullPointerException::~NullPointerException() = default;

}  // namespace Vantrel
