#ifndef VR_COMMON_EXCEPTION_H
#define VR_COMMON_EXCEPTION_H

#include <exception>
#include <string>

#include "vr_common/Export.h"

namespace Vantrel {

// The root of every error the imaging libraries report. Errors are thrown by value with a fixed
// English message, which what() returns unchanged.
class VR_COMMON_API Exception : public std::exception {
public:
    explicit Exception(const char* message);
    Exception(const Exception&) = default;
    Exception& operator=(const Exception&) = default;
    ~Exception() override;

    const char* what() const noexcept override;

private:
    std::string message_;
};

// A caller passed an argument the operation cannot work with.
class VR_COMMON_API InvalidArgumentException : public Exception {
public:
    explicit InvalidArgumentException(const char* message);
    ~InvalidArgumentException() override;
};

// Something that must be set was not. Carries no message: what() is empty.
class VR_COMMON_API NullPointerException : public Exception {
public:
    NullPointerException();
    ~NullPointerException() override;
};

}  // namespace Vantrel

#endif
