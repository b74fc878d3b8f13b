/*
 * Builds the client's exceptions and turns a caught one into text, by rethrowing the pointer so
 * that ordinary catch clauses can sort it by type.
 */
#include "core/api_exception.h"

#include <ostream>

#include "core/i18n.h"

namespace tavlo::core {

ApiException::ApiException(int status, std::string message, std::optional<std::string> code)
    : std::runtime_error(message),
      status_(status),
      message_(std::move(message)),
      code_(std::move(code)) {}

AnswerTypeError::AnswerTypeError(std::string detail)
    : std::runtime_error(t("api.unexpected_answer")), detail_(std::move(detail)) {}

std::ostream& operator<<(std::ostream& out, const ApiException& error) {
    return out << error.message();
}

std::string errorText(std::exception_ptr error) {
    // Outside a handler the default argument is null, which must not be rethrown; it gives empty
    // text.
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const ApiException& e) {
        return e.message();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace tavlo::core
