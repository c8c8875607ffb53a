#pragma once
// The one way the core reports a failure: an operation that can fail returns
// Result<T> (a value or an Error) or Status (Result<void>). The core never
// shows anything itself; the front end that called it decides how to show
// error().userText (a message box, a line on standard error, an exit code).
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace ambrevo {

// What kind of failure, for callers that branch on it (exit codes, retries).
enum class ErrorCode {
    NotFound,   // no such port, file or record
    Permission, // the user may not open it
    Busy,       // held by someone else (a locked database, a port in use)
    Io,         // a read, write or system call failed
    Config,     // a device accepted the open but not its configuration
    Timeout,    // no answer in time
    Refused,    // the peer answered no
    Mismatch,   // read back differs from what was written
    Database,   // SQLite failed for another reason
    BadInput,   // a value or argument out of its range
    Cancelled,  // the user stopped it
    Internal,   // a fault of the program itself
};

struct Error {
    ErrorCode code = ErrorCode::Internal;
    int systemCode = 0;   // errno or SQLite result code where one exists, else 0
    std::string userText; // what the user must read, exactly as the front end shows it
    std::string detail;   // for the log: the failed step, the path, the system's words
};

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::move(value)) {}
    Result(Error error) : v_(std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() { return std::get<0>(v_); }
    const T& value() const { return std::get<0>(v_); }
    const Error& error() const { return std::get<1>(v_); }

private:
    std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error)) {}

    bool ok() const { return !error_; }
    explicit operator bool() const { return ok(); }
    const Error& error() const { return *error_; }

private:
    std::optional<Error> error_;
};

using Status = Result<void>;

} // namespace ambrevo
