#pragma once

// The one error type of the server client, and the text form of any error.

#include <exception>
#include <iosfwd>
#include <optional>
#include <stdexcept>
#include <string>

namespace tavlo::core {

// A failed request to the archive server. The message is a ready display text
// in the language that was current when the failure happened; it is also what
// what() and operator<< give, so an error shown as text never shows a type.
class ApiException : public std::runtime_error {
  public:
    // status: the answer's HTTP status, 0 for address and transport failures.
    ApiException(int status, std::string message, std::optional<std::string> code = {});

    int status() const { return status_; }
    const std::string& message() const { return message_; }
    // The server's machine-readable code ("mfa_required"); absent for every
    // failure the client makes itself.
    const std::optional<std::string>& code() const { return code_; }

  private:
    int status_;
    std::string message_;
    std::optional<std::string> code_;
};

std::ostream& operator<<(std::ostream& out, const ApiException& error);

// An answer that does not have the shape an operation needs (a list where an
// object belongs, a missing "token"). Not an ApiException: it means the server
// broke the protocol, not that it refused. Its text is the catalogue's
// "api.unexpected_answer" in the language current when it was raised; what
// exactly was wrong is kept apart for logs and tests.
class AnswerTypeError : public std::runtime_error {
  public:
    explicit AnswerTypeError(std::string detail);
    const std::string& detail() const { return detail_; }

  private:
    std::string detail_;
};

// A failure after the answer's head had arrived (a connection lost while the
// body was read, a body that stalls or cannot be decoded), a body that is not
// UTF-8 text, or an answer over its size limit. These are not mapped to an
// ApiException (they are no refusal of the server); their text is a ready
// display text from the catalogue all the same.
class TransferError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The text form of an error: the message of an ApiException, what() of any
// other exception. Without an argument: the exception being handled.
std::string errorText(std::exception_ptr error = std::current_exception());

}  // namespace tavlo::core
