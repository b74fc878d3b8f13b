#include "core/child_process.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <glib-unix.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

namespace tavlo::core {
namespace {

using OutcomeReply = Reply<Result<ProcessOutcome>>;

std::exception_ptr failure(const std::string& text) {
    return std::make_exception_ptr(ProcessError(text));
}

// Takes the error; its message becomes the failure's text.
std::exception_ptr failure(GError* error) {
    const std::string text = error != nullptr ? error->message : "the child process failed";
    if (error != nullptr)
        g_error_free(error);
    return failure(text);
}

// The process and what stops waiting for it. Shared by the run and by the
// hook that ends it when the caller goes.
struct Child {
    GSubprocess* process = nullptr;
    GCancellable* cancellable = g_cancellable_new();

    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (process != nullptr)
            g_object_unref(process);
        g_object_unref(cancellable);
    }

    // Nobody waits any more. GLib reaps the child in any case, and does not
    // signal a process it has already reaped.
    void end() {
        g_cancellable_cancel(cancellable);
        if (process != nullptr)
            g_subprocess_send_signal(process, SIGTERM);
    }

    int exitCode() const {
        if (g_subprocess_get_if_exited(process))
            return g_subprocess_get_exit_status(process);
        if (g_subprocess_get_if_signaled(process))
            return 128 + g_subprocess_get_term_sig(process);
        return -1;
    }
};

// A pipe whose read end holds `input` and whose write end is closed: the
// child reads the text and then the end of its input. Throws ProcessError.
int filledPipe(std::string_view input) {
    if (input.size() > k_max_process_input)
        throw ProcessError("the standard input of the child process is too long");
    int fds[2] = {-1, -1};
    GError* error = nullptr;
    if (!g_unix_open_pipe(fds, FD_CLOEXEC, &error))
        std::rethrow_exception(failure(error));
    // Never blocks: a pipe that cannot take the whole text fails instead.
    fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    std::size_t written = 0;
    while (written < input.size()) {
        const ssize_t n = ::write(fds[1], input.data() + written, input.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const std::string reason = n < 0 ? std::strerror(errno) : "nothing written";
            ::close(fds[0]);
            ::close(fds[1]);
            throw ProcessError("cannot hand the child process its input: " + reason);
        }
        written += static_cast<std::size_t>(n);
    }
    ::close(fds[1]);
    return fds[0];
}

// Starts argv with piped output. Throws ProcessError.
GSubprocess* spawn(const std::vector<std::string>& argv, std::optional<std::string_view> input) {
    if (argv.empty())
        throw ProcessError("no program to start");
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(
        GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE));
    // Without input the child's standard input is /dev/null.
    if (input) {
        try {
            g_subprocess_launcher_take_stdin_fd(launcher, filledPipe(*input));
        } catch (...) {
            g_object_unref(launcher);
            throw;
        }
    }
    std::vector<const gchar*> args;
    args.reserve(argv.size() + 1);
    for (const auto& arg : argv)
        args.push_back(arg.c_str());
    args.push_back(nullptr);
    GError* error = nullptr;
    GSubprocess* process = g_subprocess_launcher_spawnv(launcher, args.data(), &error);
    g_object_unref(launcher);
    if (process == nullptr)
        std::rethrow_exception(failure(error));
    return process;
}

// The child for a run, or the start failure delivered to the reply.
std::shared_ptr<Child> start(const std::vector<std::string>& argv,
                             std::optional<std::string_view> input, const OutcomeReply& reply) {
    auto child = std::make_shared<Child>();
    try {
        child->process = spawn(argv, input);
    } catch (...) {
        reply(Result<ProcessOutcome>(std::current_exception()));
        return nullptr;
    }
    reply.onAbandoned([child] { child->end(); });
    return child;
}

std::string bytesText(GBytes* bytes) {
    if (bytes == nullptr)
        return {};
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    std::string text(data != nullptr ? data : "", size);
    g_bytes_unref(bytes);
    return text;
}

// Bytes that are not UTF-8 become U+FFFD.
std::string validText(const char* data, std::size_t size) {
    if (data == nullptr || size == 0)
        return {};
    gchar* valid = g_utf8_make_valid(data, static_cast<gssize>(size));
    std::string text(valid);
    g_free(valid);
    return text;
}

bool isUtf8(const std::string& text) {
    return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

// --- one answer ---

struct Run {
    std::shared_ptr<Child> child;
    OutcomeReply reply;
};

void communicated(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Run> run(static_cast<Run*>(data));
    GBytes* out = nullptr;
    GBytes* err = nullptr;
    GError* error = nullptr;
    if (!g_subprocess_communicate_finish(G_SUBPROCESS(source), result, &out, &err, &error)) {
        run->reply(Result<ProcessOutcome>(failure(error)));
        return;
    }
    ProcessOutcome outcome;
    outcome.exitCode = run->child->exitCode();
    outcome.out = bytesText(out);
    outcome.err = bytesText(err);
    if (!isUtf8(outcome.out) || !isUtf8(outcome.err)) {
        run->reply(Result<ProcessOutcome>(failure("the child process's output is not UTF-8 text")));
        return;
    }
    run->reply(Result<ProcessOutcome>(std::move(outcome)));
}

// --- a stream of lines ---

struct Stream {
    std::shared_ptr<Child> child;
    OutcomeReply reply;
    std::function<void(std::string)> line;
    GDataInputStream* lines = nullptr;
    GOutputStream* errors = g_memory_output_stream_new_resizable();
    // Reading the output, collecting standard error, waiting for the exit.
    int running = 3;
    std::exception_ptr readFailure;

    Stream(std::shared_ptr<Child> c, OutcomeReply r, std::function<void(std::string)> l)
        : child(std::move(c)), reply(std::move(r)), line(std::move(l)) {
        lines = g_data_input_stream_new(g_subprocess_get_stdout_pipe(child->process));
        // Lines end at "\n"; a "\r" before it is trimmed by the reader below.
        g_data_input_stream_set_newline_type(lines, G_DATA_STREAM_NEWLINE_TYPE_LF);
    }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    ~Stream() {
        g_object_unref(lines);
        g_object_unref(errors);
    }

    void partDone() {
        if (--running > 0)
            return;
        if (readFailure) {
            reply(Result<ProcessOutcome>(readFailure));
            return;
        }
        ProcessOutcome outcome;
        outcome.exitCode = child->exitCode();
        auto* memory = G_MEMORY_OUTPUT_STREAM(errors);
        outcome.err = validText(static_cast<const char*>(g_memory_output_stream_get_data(memory)),
                                g_memory_output_stream_get_data_size(memory));
        reply(Result<ProcessOutcome>(std::move(outcome)));
    }
};

using StreamRef = std::shared_ptr<Stream>;

// Each pending GIO operation holds the stream through its own reference.
gpointer hold(const StreamRef& stream) {
    return new StreamRef(stream);
}
StreamRef release(gpointer data) {
    std::unique_ptr<StreamRef> held(static_cast<StreamRef*>(data));
    return *held;
}

void readNext(const StreamRef& stream);

void lineRead(GObject*, GAsyncResult* result, gpointer data) {
    const StreamRef stream = release(data);
    gsize length = 0;
    GError* error = nullptr;
    char* bytes = g_data_input_stream_read_line_finish(stream->lines, result, &length, &error);
    if (bytes == nullptr) {
        // The end of the output, or a failure to read it.
        if (error != nullptr) {
            if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
                stream->readFailure = failure(g_error_copy(error));
            g_error_free(error);
        }
        stream->partDone();
        return;
    }
    if (length > 0 && bytes[length - 1] == '\r')
        --length;
    std::string text = validText(bytes, length);
    g_free(bytes);
    if (stream->reply.wanted())
        runContinuation([&] { stream->line(std::move(text)); });
    // The caller may have gone inside its own handler; then the child is
    // ending and the rest of its output is nobody's.
    if (!stream->reply.wanted()) {
        stream->partDone();
        return;
    }
    readNext(stream);
}

void readNext(const StreamRef& stream) {
    g_data_input_stream_read_line_async(stream->lines, G_PRIORITY_DEFAULT,
                                        stream->child->cancellable, lineRead, hold(stream));
}

void errorsCollected(GObject* source, GAsyncResult* result, gpointer data) {
    const StreamRef stream = release(data);
    GError* error = nullptr;
    g_output_stream_splice_finish(G_OUTPUT_STREAM(source), result, &error);
    if (error != nullptr)
        g_error_free(error);  // what arrived so far is kept
    stream->partDone();
}

void exited(GObject* source, GAsyncResult* result, gpointer data) {
    const StreamRef stream = release(data);
    GError* error = nullptr;
    g_subprocess_wait_finish(G_SUBPROCESS(source), result, &error);
    if (error != nullptr)
        g_error_free(error);
    stream->partDone();
}

}  // namespace

void runProcess(Scope& scope, const std::vector<std::string>& argv,
                std::optional<std::string_view> input, Callback<ProcessOutcome> done) {
    OutcomeReply reply(scope, std::move(done));
    std::shared_ptr<Child> child = start(argv, input, reply);
    if (!child)
        return;
    g_subprocess_communicate_async(child->process, nullptr, child->cancellable, communicated,
                                   new Run{child, reply});
}

void streamProcess(Scope& scope, const std::vector<std::string>& argv,
                   std::function<void(std::string line)> line, Callback<ProcessOutcome> done) {
    OutcomeReply reply(scope, std::move(done));
    std::shared_ptr<Child> child = start(argv, std::nullopt, reply);
    if (!child)
        return;
    auto stream = std::make_shared<Stream>(child, reply, std::move(line));
    g_output_stream_splice_async(stream->errors, g_subprocess_get_stderr_pipe(child->process),
                                 GOutputStreamSpliceFlags(G_OUTPUT_STREAM_SPLICE_CLOSE_SOURCE |
                                                          G_OUTPUT_STREAM_SPLICE_CLOSE_TARGET),
                                 G_PRIORITY_DEFAULT, child->cancellable, errorsCollected,
                                 hold(stream));
    g_subprocess_wait_async(child->process, child->cancellable, exited, hold(stream));
    readNext(stream);
}

}  // namespace tavlo::core
