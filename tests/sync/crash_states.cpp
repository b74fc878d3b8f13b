/*
 * Turns a strace log into a list of file system operations and works out which trees of folders
 * and files a crash could leave at each point of that list. Trace::parse feeds the calls in order
 * to one Replay, which resolves paths and descriptors against an in-memory Fs and emits
 * operations. Explorer links the entry operations that depend on each other, replays the barriers
 * to learn what is durable, and describes a crash by how many bytes of each earlier operation were
 * kept. Trees are rebuilt by applying kept operations in trace order, so inode numbers must mean
 * the same in all of these.
 */
#include "crash_states.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numeric>
#include <sstream>
#include <stdexcept>
#include <unordered_map>

namespace crashstates {

namespace fs = std::filesystem;

namespace {

// A write may be cut anywhere a device writes on its own: at sectors.
constexpr uint64_t k_sector = 512;
// Components of dependent operations up to this size are counted exactly;
// larger ones count as every subset (an upper bound).
constexpr size_t k_exact_component = 20;

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Explorer::pending leaves barriers out, and count then takes whatever is neither a Write nor a
// Truncate for an entry operation. A new OpKind has to fit that split.
bool isBarrier(OpKind kind) {
    return kind == OpKind::SyncFile || kind == OpKind::SyncFolder || kind == OpKind::SyncAll;
}

// These change a folder's entries and not a file's bytes. SyncFolder makes them durable, SyncFile
// does not.
bool isEntryOp(OpKind kind) {
    return kind == OpKind::Create || kind == OpKind::Mkdir || kind == OpKind::Rename ||
           kind == OpKind::Unlink || kind == OpKind::Rmdir;
}

// The stick as the model sees it: inodes, folders' entries and files' bytes.
struct Fs {
    struct Node {
        bool folder = false;
        std::string bytes;
        // Maps a name to an inode number, so a rename moves only the entry and the node with its
        // bytes stays where it is.
        std::map<std::string, int> entries;
    };
    // The index is the inode number and 0 is the root. Nodes are not removed: an unlinked file
    // keeps its bytes, and a descriptor still open on it can go on writing.
    std::vector<Node> nodes;

    // Applies one operation; kept matters only for a Write, where it says how many leading bytes
    // reached the device. Replay passes the full data size, Explorer::build may pass less.
    void apply(const Op& op, uint64_t kept) {
        switch (op.kind) {
            case OpKind::Create:
            case OpKind::Mkdir:
                nodes.at(op.folder).entries[op.name] = op.inode;
                break;
            case OpKind::Write: {
                std::string& bytes = nodes.at(op.inode).bytes;
                const uint64_t n = std::min<uint64_t>(kept, op.data.size());
                // A write past the end leaves a gap of zeros: with 5 bytes in the file, offset 10
                // and 2 kept bytes, the file grows to 12 and bytes 5 to 9 are zero.
                if (bytes.size() < op.offset + n)
                    bytes.resize(op.offset + n, '\0');
                bytes.replace(op.offset, n, op.data, 0, n);
                break;
            }
            case OpKind::Truncate:
                nodes.at(op.inode).bytes.resize(op.offset, '\0');
                break;
            case OpKind::Rename: {
                auto& from = nodes.at(op.folder).entries;
                const auto it = from.find(op.name);
                if (it == from.end())
                    break;  // what it renames never persisted: cannot happen by the rules
                const int inode = it->second;
                // The source goes before the destination is set, so a rename onto the same name
                // still ends with the entry present. A replaced destination is simply overwritten
                // and its old inode becomes unreachable.
                from.erase(it);
                nodes.at(op.toFolder).entries[op.toName] = inode;
                break;
            }
            case OpKind::Unlink:
            case OpKind::Rmdir:
                nodes.at(op.folder).entries.erase(op.name);
                break;
            case OpKind::SyncFile:
            case OpKind::SyncFolder:
            case OpKind::SyncAll:
                break;
        }
    }

    // Walks the entries from the root, so only what can be reached by name appears. A file whose
    // Create was lost is absent even if its writes were kept, and so is everything below a folder
    // whose Mkdir was lost.
    Tree tree() const {
        Tree tree;
        std::vector<std::pair<int, std::string>> todo{{0, ""}};
        std::set<int> seen;
        while (!todo.empty()) {
            // This has to be a copy, because pop_back destroys the element and emplace_back below
            // may move the others.
            const auto [inode, path] = todo.back();
            todo.pop_back();
            // A folder is expanded once, even if two entries lead to it, so the walk ends.
            if (!seen.insert(inode).second)
                continue;
            for (const auto& [name, child] : nodes.at(inode).entries) {
                const std::string childPath = path.empty() ? name : path + "/" + name;
                if (nodes.at(child).folder) {
                    tree.folders.insert(childPath);
                    todo.emplace_back(child, childPath);
                } else {
                    tree.files[childPath] = nodes.at(child).bytes;
                }
            }
        }
        return tree;
    }
};

// --- reading strace's lines ---

struct Call {
    std::string name;
    std::vector<std::string> args;
    // Stays negative for a call that failed or whose result strace printed as "?"; Replay::call
    // ignores both.
    long long result = -1;
    std::string text;
};

// Splits at commas outside strings and brackets, so "3, [{a, b}], 1" gives the three arguments
// "3", "[{a, b}]" and "1". Strings keep their quotes, which is how later code tells them from
// numbers and flags.
std::vector<std::string> splitArgs(const std::string& text) {
    std::vector<std::string> args;
    int depth = 0;
    bool quoted = false;
    std::string current;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            current += c;
            // The character after a backslash is taken along unseen, so an escaped quote does not
            // end the string.
            if (c == '\\' && i + 1 < text.size()) {
                current += text[++i];
            } else if (c == '"') {
                quoted = false;
            }
            continue;
        }
        if (c == '"') {
            quoted = true;
        } else if (c == '[' || c == '{' || c == '(') {
            ++depth;
        } else if (c == ']' || c == '}' || c == ')') {
            --depth;
        } else if (c == ',' && depth == 0) {
            args.push_back(current);
            current.clear();
            if (i + 1 < text.size() && text[i + 1] == ' ')
                ++i;
            continue;
        }
        current += c;
    }
    if (!current.empty() || !args.empty())
        args.push_back(current);
    return args;
}

// A string argument as strace -xx prints it: every byte as \xNN.
std::string decodeString(const std::string& arg, const std::string& line) {
    if (arg.size() < 2 || arg.front() != '"' || arg.back() != '"')
        throw std::runtime_error("not a complete string (raise -s?): " + line.substr(0, 200));
    std::string out;
    for (size_t i = 1; i + 1 < arg.size();) {
        // Each byte takes four characters and the closing quote must not be eaten: in "\x61\x62",
        // 10 characters with its quotes, i goes 1, 5, 9 and the loop stops at the quote. An
        // abbreviated string ends in dots after the quote and is already rejected above.
        if (arg.compare(i, 2, "\\x") != 0 || i + 4 > arg.size() - 1)
            throw std::runtime_error("unexpected string form: " + line.substr(0, 200));
        out += static_cast<char>(std::stoi(arg.substr(i + 2, 2), nullptr, 16));
        i += 4;
    }
    return out;
}

// Base 0 lets the prefix choose between decimal, 0x hexadecimal and leading-zero octal. Text
// without a number throws std::invalid_argument, which Trace::parse turns into an error naming the
// call.
long long number(const std::string& arg) {
    return std::stoll(arg, nullptr, 0);
}

// Joins calls split by other threads ("<unfinished ...>" and "<... resumed>")
// and reads name, arguments and result. Signals and exits are passed over.
std::vector<Call> readCalls(const std::string& output) {
    std::vector<Call> calls;
    // One entry per thread is enough, since a thread has at most one call in progress.
    std::map<std::string, std::string> unfinished;  // by thread id
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        const size_t space = line.find(' ');
        if (space == std::string::npos)
            continue;
        const std::string pid = line.substr(0, space);
        std::string rest = line.substr(space + 1);
        while (!rest.empty() && rest.front() == ' ')
            rest.erase(0, 1);
        if (rest.rfind("+++", 0) == 0 || rest.rfind("---", 0) == 0)
            continue;
        static const std::string k_unfinished = " <unfinished ...>";
        if (rest.size() >= k_unfinished.size() &&
            rest.compare(rest.size() - k_unfinished.size(), k_unfinished.size(), k_unfinished) ==
                0) {
            unfinished[pid] = rest.substr(0, rest.size() - k_unfinished.size());
            continue;
        }
        if (rest.rfind("<... ", 0) == 0) {
            const size_t resumed = rest.find(" resumed>");
            if (resumed == std::string::npos || !unfinished.count(pid))
                throw std::runtime_error("a resumed call without its start: " + line);
            // The 9 is the length of " resumed>". The joined call takes its place in the order
            // where it finished, not where it started.
            rest = unfinished[pid] + rest.substr(resumed + 9);
            unfinished.erase(pid);
        }
        // strace pads short calls: "fsync(7)      = 0".
        const size_t open = rest.find('(');
        const size_t equals = rest.rfind(" = ");
        // The last " = " separates the result, and stepping back over the padding from there must
        // land on the closing parenthesis. For "fsync(7)      = 0" open is 5 and close is 7, which
        // leaves "7" as the argument text.
        size_t close = equals == std::string::npos ? 0 : rest.find_last_not_of(' ', equals);
        if (open == std::string::npos || equals == std::string::npos || close <= open ||
            rest[close] != ')') {
            continue;  // a call that never returned (the process ended in it)
        }
        Call call;
        call.name = rest.substr(0, open);
        call.args = splitArgs(rest.substr(open + 1, close - open - 1));
        const std::string result = rest.substr(equals + 3);
        call.result = result.rfind('?', 0) == 0 ? -1 : std::stoll(result, nullptr, 0);
        // Only the text for messages is shortened. The arguments were split from the whole line
        // before, so long write data is not affected.
        call.text = rest.size() > 300 ? rest.substr(0, 300) + "…" : rest;
        calls.push_back(std::move(call));
    }
    return calls;
}

// Compares whole names between the bars, so a flag is not found inside a longer name that contains
// it.
bool hasFlag(const std::string& flags, const std::string& flag) {
    std::istringstream in(flags);
    std::string part;
    while (std::getline(in, part, '|')) {
        if (part == flag)
            return true;
    }
    return false;
}

}  // namespace

// --- snapshot and materialise ---

Tree snapshot(const std::string& root) {
    Tree tree;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string rel = fs::relative(it->path(), root).string();
        // symlink_status looks at the entry itself and does not follow a link, so a link is seen
        // here and refused, as the model has no node for one. Entries that are neither folder nor
        // regular file are passed over.
        const auto status = it->symlink_status();
        if (fs::is_symlink(status)) {
            throw std::runtime_error("a link on the stick: " + it->path().string());
        } else if (fs::is_directory(status)) {
            tree.folders.insert(rel);
        } else if (fs::is_regular_file(status)) {
            tree.files[rel] = readAll(it->path());
        }
    }
    return tree;
}

void materialise(const Tree& tree, const std::string& root) {
    // Folders come first because opening an output file does not create its parent. Nothing
    // already under root is removed, so an exact copy needs an empty root.
    for (const auto& folder : tree.folders)
        fs::create_directories(fs::path(root) / folder);
    for (const auto& [path, bytes] : tree.files) {
        std::ofstream out(fs::path(root) / path, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out)
            throw std::runtime_error("cannot write " + (fs::path(root) / path).string());
    }
}

std::vector<std::string> straceCommand(const std::string& output) {
    // The options fix the format readCalls and decodeString expect: -f follows threads and
    // children and puts their id in front of each line, -xx prints every string byte as
    // hexadecimal, and -s raises the length at which strings are abbreviated to 16 MiB. The caller
    // appends the program to run after "--".
    return {"strace", "-f", "-qq", "-xx", "-s", "16777216", "-o", output,
            // Every call that changes or flushes files, and those the model
            // refuses rather than ignores (links, vectored and copying writes).
            "-e",
            "trace=open,openat,creat,close,dup,dup2,dup3,fcntl,lseek,write,pwrite64,writev,"
            "pwritev,pwritev2,copy_file_range,sendfile,fallocate,ftruncate,truncate,rename,"
            "renameat,renameat2,unlink,unlinkat,mkdir,mkdirat,rmdir,link,linkat,symlink,"
            "symlinkat,mknod,mknodat,chdir,fchdir,fsync,fdatasync,syncfs,sync,openat2",
            "--"};
}

// --- the trace ---

namespace {

// Builds the operations while replaying the calls on a model of the stick.
class Replay {
  public:
    // Gives the starting tree its inode numbers: root, then folders, then files. devices, folders
    // and initial belong to the caller and must outlive this object; the first two keep growing as
    // the trace creates inodes, while initial is filled only here and so still describes the start
    // when the trace ends.
    Replay(const std::string& root, const Tree& before, const std::vector<std::string>& mounts,
           std::vector<int>& devices, std::vector<bool>& folders,
           std::map<std::string, int>& initial)
        : root_(fs::path(root).lexically_normal().string()),
          devices_(devices),
          folders_(folders),
          initial_(initial) {
        char buffer[4096];
        // Relative paths in the trace are resolved against this process's working directory, so
        // the traced program has to be started from the same one. Later changes of folder are
        // refused in call.
        cwd_ = ::getcwd(buffer, sizeof buffer) ? buffer : "/";
        while (root_.size() > 1 && root_.back() == '/')
            root_.pop_back();
        newInode(true, 0, -1, "");
        initial_[""] = 0;
        for (const auto& folder : before.folders) {  // sorted: parents first
            const auto [parent, name] = split(folder);
            // A folder named in mounts starts a new device, its position plus 1; others inherit
            // their parent's. With mounts {"a", "b"}, "b" and what lies below it get device 2, and
            // what lies outside both stays on the root's device 0.
            const int device =
                std::find(mounts.begin(), mounts.end(), folder) != mounts.end()
                    ? static_cast<int>(std::find(mounts.begin(), mounts.end(), folder) -
                                       mounts.begin()) +
                          1
                    : devices_[initial_.at(parent)];
            const int inode = newInode(true, device, initial_.at(parent), name);
            fs_.nodes[initial_.at(parent)].entries[name] = inode;
            initial_[folder] = inode;
        }
        for (const auto& [file, bytes] : before.files) {
            const auto [parent, name] = split(file);
            const int inode =
                newInode(false, devices_[initial_.at(parent)], initial_.at(parent), name);
            fs_.nodes[initial_.at(parent)].entries[name] = inode;
            fs_.nodes[inode].bytes = bytes;
            initial_[file] = inode;
            // Files present at the start occupy their paths too, so the bytes they hold when
            // replaced or removed count as complete contents.
            occupy(file, inode);
        }
    }

    // Turns one call into zero or more operations appended to ops and paths. The three pointers
    // set first serve make, emit and refuse and are valid only during this call. Calls must arrive
    // in trace order, because descriptors, positions and paths depend on those before.
    void call(const Call& c, std::vector<Op>& ops, std::vector<std::string>& paths) {
        ops_ = &ops;
        paths_ = &paths;
        call_ = &c;
        const auto& a = c.args;
        const std::string& name = c.name;
        if (c.result < 0) {
            // A failed call changed nothing; a failed flush is no barrier.
            return;
        }
        if (name == "openat" || name == "open" || name == "creat") {
            const bool at = name == "openat";
            // creat takes no flags argument, so the flags it stands for are supplied and opened
            // can treat all three calls alike.
            const std::string flags =
                name == "creat" ? "O_WRONLY|O_CREAT|O_TRUNC" : a.at(at ? 2 : 1);
            opened(resolve(at ? a.at(0) : "AT_FDCWD", a.at(at ? 1 : 0)), flags,
                   static_cast<int>(c.result));
        } else if (name == "close") {
            fds_.erase(static_cast<int>(number(a.at(0))));
        } else if (name == "dup" || name == "dup2" || name == "dup3") {
            copyFd(static_cast<int>(number(a.at(0))), static_cast<int>(c.result));
        } else if (name == "fcntl") {
            if (a.at(1) == "F_DUPFD" || a.at(1) == "F_DUPFD_CLOEXEC")
                copyFd(static_cast<int>(number(a.at(0))), static_cast<int>(c.result));
        } else if (name == "lseek") {
            // The result is the new absolute position, so the offset and whence arguments need no
            // interpretation. stickFd returns null for a descriptor not opened on the stick, and
            // the call is then ignored.
            if (auto* fd = stickFd(a.at(0)))
                fd->position = static_cast<uint64_t>(c.result);
        } else if (name == "write" || name == "pwrite64") {
            if (auto* fd = stickFd(a.at(0))) {
                const std::string data = decodeString(a.at(1), c.text);
                // The result may be smaller than the data after a short write, and only that many
                // bytes are taken below. Fewer decoded bytes than the result would make the
                // model's file wrong, so that stops the run.
                if (data.size() < static_cast<size_t>(c.result))
                    throw std::runtime_error("write data cut short: " + c.text);
                const bool positioned = name == "pwrite64";
                uint64_t offset =
                    positioned ? static_cast<uint64_t>(number(a.at(3))) : fd->position;
                // An appending write goes to the end of the file as the model has it now, whatever
                // the descriptor's position. For a 100-byte file, 20 written bytes get offset 100
                // and the position becomes 120.
                if (!positioned && fd->append)
                    offset = fs_.nodes[fd->inode].bytes.size();
                if (c.result > 0) {
                    Op op = make(OpKind::Write, fd->inode);
                    op.offset = offset;
                    op.data = data.substr(0, static_cast<size_t>(c.result));
                    emit(std::move(op));
                }
                // pwrite64 leaves the position alone, so only a plain write moves it.
                if (!positioned)
                    fd->position = offset + static_cast<uint64_t>(c.result);
            }
        } else if (name == "ftruncate" || name == "truncate") {
            int inode = -1;
            if (name == "ftruncate") {
                if (auto* fd = stickFd(a.at(0)))
                    inode = fd->inode;
            } else {
                inode = resolve("AT_FDCWD", a.at(0)).inode;
            }
            // The inode stays -1 for a descriptor or path outside the stick, and no operation is
            // recorded.
            if (inode >= 0) {
                Op op = make(OpKind::Truncate, inode);
                op.offset = static_cast<uint64_t>(number(a.at(1)));
                emit(std::move(op));
            }
        } else if (name == "fsync" || name == "fdatasync") {
            if (auto* fd = stickFd(a.at(0))) {
                // The same call is a different barrier by target: on a folder it covers entries,
                // on a file its bytes and length.
                emit(make(folders_[fd->inode] ? OpKind::SyncFolder : OpKind::SyncFile, fd->inode));
            }
        } else if (name == "syncfs") {
            if (auto* fd = stickFd(a.at(0)))
                emit(make(OpKind::SyncAll, fd->inode));
        } else if (name == "sync") {
            Op op = make(OpKind::SyncAll, 0);
            op.device = -1;  // every file system
            emit(std::move(op));
        } else if (name == "rename" || name == "renameat" || name == "renameat2") {
            const bool at = name != "rename";
            // An exchange would need two entries to change in one operation, which OpKind::Rename
            // cannot express.
            if (name == "renameat2" && hasFlag(a.at(4), "RENAME_EXCHANGE"))
                refuse();
            renamed(resolve(at ? a.at(0) : "AT_FDCWD", a.at(at ? 1 : 0)),
                    resolve(at ? a.at(2) : "AT_FDCWD", a.at(at ? 3 : 1)));
        } else if (name == "unlink" || name == "unlinkat" || name == "rmdir") {
            const bool at = name == "unlinkat";
            removed(resolve(at ? a.at(0) : "AT_FDCWD", a.at(at ? 1 : 0)));
        } else if (name == "mkdir" || name == "mkdirat") {
            const bool at = name == "mkdirat";
            const Where where = resolve(at ? a.at(0) : "AT_FDCWD", a.at(at ? 1 : 0));
            if (where.inside) {
                // The new folder takes its parent's device, as a mount point is known only from
                // the starting tree.
                const int inode = newInode(true, devices_[where.parent], where.parent, where.name);
                Op op = make(OpKind::Mkdir, inode);
                op.folder = where.parent;
                op.name = where.name;
                op.device = devices_[where.parent];
                emit(std::move(op));
            }
        } else if (name == "chdir" || name == "fchdir") {
            refuse();  // relative paths would need the new folder
        } else {
            // Links, vectored, copying and preallocating writes: the tool uses
            // none of them on the stick; a change that starts to must teach
            // the model first.
            bool touches = false;
            // This errs towards refusing. String arguments count if they lead into the stick, and
            // a number counts if it equals a descriptor open there, even when it is really a
            // length or a mode.
            for (const auto& arg : a) {
                if (arg.rfind("\"", 0) == 0)
                    touches = touches || resolve("AT_FDCWD", arg).inside;
                else if (!arg.empty() && std::isdigit(static_cast<unsigned char>(arg[0])))
                    touches = touches || fds_.count(static_cast<int>(number(arg)));
            }
            if (touches)
                refuse();
        }
    }

    std::vector<std::string> contentsOf(const std::string& path) {
        finishOccupancies();
        auto& list = complete_[path];
        std::vector<std::string> out(list.begin(), list.end());
        return out;
    }
    std::map<std::string, std::vector<std::string>> complete() {
        finishOccupancies();
        return complete_;
    }

  private:
    struct Fd {
        int inode = -1;
        uint64_t position = 0;
        bool append = false;
    };
    // Where a path leads: inside the stick (the folder and name of its entry,
    // and the inode there, if any) or outside it.
    struct Where {
        bool inside = false;
        int parent = -1;
        std::string name;
        int inode = -1;
    };

    // The root's path is the empty string, so an entry without a slash has "" as parent, which
    // initial_ maps to inode 0. "a/b/c" gives "a/b" and "c".
    static std::pair<std::string, std::string> split(const std::string& rel) {
        const size_t slash = rel.rfind('/');
        if (slash == std::string::npos)
            return {"", rel};
        return {rel.substr(0, slash), rel.substr(slash + 1)};
    }

    // Extends nodes, devices_, folders_ and parents_ together, since an inode number indexes all
    // four. The node has no entry yet; the constructor or the Create or Mkdir operation adds it.
    int newInode(bool folder, int device, int parent, const std::string& name) {
        fs_.nodes.emplace_back();
        fs_.nodes.back().folder = folder;
        devices_.push_back(device);
        folders_.push_back(folder);
        parents_.emplace_back(parent, name);
        return static_cast<int>(fs_.nodes.size()) - 1;
    }

    // Climbs parents_ up to the root, so the path is the current one: after a folder is renamed,
    // what lies below it shows the new name. An unlinked inode still gives its last path.
    std::string pathOf(int inode) const {
        std::string path;
        while (inode > 0) {
            const auto& [parent, name] = parents_[inode];
            path = path.empty() ? name : name + "/" + path;
            inode = parent;
        }
        return path;
    }
    std::string pathOf(int folder, const std::string& name) const {
        const std::string base = pathOf(folder);
        return base.empty() ? name : base + "/" + name;
    }

    [[noreturn]] void refuse() const {
        throw std::runtime_error("a call on the stick the crash model does not know: " +
                                 call_->text);
    }

    Fd* stickFd(const std::string& arg) {
        const auto it = fds_.find(static_cast<int>(number(arg)));
        return it == fds_.end() ? nullptr : &it->second;
    }

    // The target number is overwritten or cleared, because dup2 and dup3 may replace a descriptor
    // that was open on something else.
    void copyFd(int from, int to) {
        const auto it = fds_.find(from);
        if (it != fds_.end()) {
            fds_[to] = it->second;
        } else {
            fds_.erase(to);
            outside_.erase(to);
            if (outside_.count(from))
                outside_[to] = outside_[from];
        }
    }

    // Finds where a path argument leads. Absolute paths and those relative to the working
    // directory or to an outside folder are normalised as text and compared with root_; a path
    // relative to a folder on the stick goes straight to walk. A descriptor known to neither map
    // gives a Where that is outside and has no name.
    Where resolve(const std::string& dirfd, const std::string& pathArg) {
        std::string path = decodeString(pathArg, call_->text);
        if (path.empty() || path[0] != '/') {
            if (dirfd == "AT_FDCWD") {
                path = cwd_ + "/" + path;
            } else {
                const int fd = static_cast<int>(number(dirfd));
                const auto it = fds_.find(fd);
                if (it == fds_.end()) {
                    const auto out = outside_.find(fd);
                    if (out == outside_.end())
                        return {};
                    path = out->second + "/" + path;
                } else {
                    return walk(it->second.inode, path);
                }
            }
        }
        path = fs::path(path).lexically_normal().string();
        while (path.size() > 1 && path.back() == '/')
            path.pop_back();
        if (path == root_)
            return walk(0, "");
        // The added slash keeps neighbours out: with root "/mnt/stick", "/mnt/stick2/x" is
        // outside. For an outside path, name carries the whole path.
        if (path.rfind(root_ + "/", 0) != 0)
            return {false, -1, path, -1};
        return walk(0, path.substr(root_.size() + 1));
    }

    // Follows rel from the folder start through the model's current entries. Each part but the
    // last must be an existing folder; the last may be missing, which leaves inode at -1 and lets
    // callers create it.
    Where walk(int start, const std::string& rel) {
        Where where;
        where.inside = true;
        std::vector<std::string> parts;
        std::istringstream in(rel);
        std::string part;
        while (std::getline(in, part, '/')) {
            if (part.empty() || part == ".")
                continue;
            // Only paths relative to a folder descriptor get here unnormalised, so this is where a
            // ".." can still turn up.
            if (part == "..")
                refuse();
            parts.push_back(part);
        }
        // The path names start itself. The root has no entry of its own, hence parent -1 and an
        // empty name.
        if (parts.empty()) {
            where.inode = start;
            where.parent = start > 0 ? parents_[start].first : -1;
            where.name = start > 0 ? parents_[start].second : "";
            return where;
        }
        int folder = start;
        for (size_t i = 0; i + 1 < parts.size(); ++i) {
            const auto& entries = fs_.nodes[folder].entries;
            const auto it = entries.find(parts[i]);
            if (it == entries.end() || !folders_[it->second]) {
                throw std::runtime_error("the trace uses a folder the model does not have: " +
                                         call_->text);
            }
            folder = it->second;
        }
        where.parent = folder;
        where.name = parts.back();
        const auto& entries = fs_.nodes[folder].entries;
        const auto it = entries.find(where.name);
        where.inode = it == entries.end() ? -1 : it->second;
        return where;
    }

    // Creates or truncates as the flags say and then binds the descriptor. Old bindings of the
    // number go first, because the kernel hands out closed numbers again.
    void opened(const Where& where, const std::string& flags, int fd) {
        fds_.erase(fd);
        outside_.erase(fd);
        if (!where.inside) {
            outside_[fd] = where.name;  // the outside path, for calls relative to it
            return;
        }
        int inode = where.inode;
        if (inode < 0) {
            // The call succeeded, so without O_CREAT the file did exist and the model has lost
            // step with the trace. Going on would give wrong trees.
            if (!hasFlag(flags, "O_CREAT"))
                throw std::runtime_error("the trace opens a file the model does not have: " +
                                         call_->text);
            inode = newInode(false, devices_[where.parent], where.parent, where.name);
            Op op = make(OpKind::Create, inode);
            op.folder = where.parent;
            op.name = where.name;
            op.device = devices_[where.parent];
            emit(std::move(op));
        } else if (hasFlag(flags, "O_TRUNC") && !folders_[inode] &&
                   !fs_.nodes[inode].bytes.empty()) {
            // Reached only for a file with bytes in it. Truncating an empty file changes nothing
            // and would only add an operation to explore.
            Op op = make(OpKind::Truncate, inode);
            op.offset = 0;
            emit(std::move(op));
        }
        fds_[fd] = Fd{inode, 0, hasFlag(flags, "O_APPEND")};
    }

    void renamed(const Where& from, const Where& to) {
        if (!from.inside && !to.inside)
            return;
        // A move across the stick's edge has no operation of its own, because the model lacks the
        // outside file's bytes and entries.
        if (from.inside != to.inside || from.inode < 0)
            refuse();
        // A rename cannot cross file systems, so two different devices here mean that the mounts
        // given do not match the trace.
        if (devices_[from.parent] != devices_[to.parent])
            refuse();
        Op op = make(OpKind::Rename, from.inode);
        op.folder = from.parent;
        op.name = from.name;
        op.toFolder = to.parent;
        op.toName = to.name;
        op.device = devices_[to.parent];
        emit(std::move(op));
    }

    void removed(const Where& where) {
        if (!where.inside)
            return;
        if (where.inode < 0)
            throw std::runtime_error("the trace removes what the model does not have: " +
                                     call_->text);
        Op op = make(folders_[where.inode] ? OpKind::Rmdir : OpKind::Unlink, where.inode);
        op.folder = where.parent;
        op.name = where.name;
        op.device = devices_[where.parent];
        emit(std::move(op));
    }

    // The device defaults to the inode's own, which is right for Write, Truncate and the sync
    // kinds. Entry operations set it again from the folder whose entry changes.
    Op make(OpKind kind, int inode) const {
        Op op;
        op.kind = kind;
        op.inode = inode;
        op.device = devices_[inode];
        op.call = call_->text;
        return op;
    }

    // Records the operation and applies it to the model.
    void emit(Op op) {
        // Taken before parents_ changes below. For a Rename it is the destination, for Write and
        // Truncate the path at that moment.
        std::string path;
        switch (op.kind) {
            case OpKind::Create:
            case OpKind::Mkdir:
            case OpKind::Unlink:
            case OpKind::Rmdir:
                path = pathOf(op.folder, op.name);
                break;
            case OpKind::Rename:
                path = pathOf(op.toFolder, op.toName);
                break;
            default:
                path = pathOf(op.inode);
                break;
        }
        // Occupancies end before the change (a rename's source, a replaced
        // destination, a removed file) and begin after it.
        if (op.kind == OpKind::Rename) {
            leave(pathOf(op.folder, op.name));
            leave(path);
        } else if (op.kind == OpKind::Unlink) {
            leave(path);
        }
        // The order matters: leave above needs the bytes as they were, and occupy below must see
        // the entry at its new path. parents_ changes with the entry so that later pathOf calls
        // agree with it.
        fs_.apply(op, op.data.size());
        if (op.kind == OpKind::Create || op.kind == OpKind::Mkdir) {
            parents_[op.inode] = {op.folder, op.name};
        } else if (op.kind == OpKind::Rename) {
            parents_[op.inode] = {op.toFolder, op.toName};
        }
        if ((op.kind == OpKind::Create || op.kind == OpKind::Rename) && !folders_[op.inode])
            occupy(path, op.inode);
        // Pushed together with the operation, so paths and ops stay the same length and share
        // their index. Trace::pathOf depends on it.
        paths_->push_back(path);
        ops_->push_back(std::move(op));
    }

    void occupy(const std::string& path, int inode) { occupants_[path] = inode; }
    // Records the bytes a path holds as its file goes away. States in the middle of a series of
    // writes are not recorded, so for a file written in 3 steps and then renamed over, only the
    // result of the third counts.
    void leave(const std::string& path) {
        const auto it = occupants_.find(path);
        if (it == occupants_.end())
            return;
        addComplete(path, fs_.nodes[it->second].bytes);
        occupants_.erase(it);
    }
    void addComplete(const std::string& path, const std::string& bytes) {
        auto& list = complete_[path];
        if (std::find(list.begin(), list.end(), bytes) == list.end())
            list.push_back(bytes);
    }
    // Files still in place at the end count with their final bytes. The map is emptied, so this
    // belongs after the last call has been replayed.
    void finishOccupancies() {
        for (const auto& [path, inode] : occupants_)
            addComplete(path, fs_.nodes[inode].bytes);
        occupants_.clear();
    }

    std::string root_;
    std::string cwd_;
    Fs fs_;
    std::vector<int>& devices_;
    std::vector<bool>& folders_;
    std::map<std::string, int>& initial_;
    // For each inode, the folder holding its entry and its name there. The root has -1.
    std::vector<std::pair<int, std::string>> parents_;
    std::map<int, Fd> fds_;
    // Paths of descriptors opened outside the stick, kept only so that calls relative to them can
    // be resolved.
    std::map<int, std::string> outside_;
    std::map<std::string, int> occupants_;
    std::map<std::string, std::vector<std::string>> complete_;
    std::vector<Op>* ops_ = nullptr;
    std::vector<std::string>* paths_ = nullptr;
    const Call* call_ = nullptr;
};

// Rebuilds the starting tree with the inode numbers Replay gave out. Nodes for inodes created
// later in the trace exist from the start but without entries, so a kept Write can be applied to
// one even when its Create was lost.
Fs startOf(const Tree& before, const std::map<std::string, int>& initial,
           const std::vector<bool>& folders) {
    Fs fs;
    fs.nodes.resize(folders.size());
    for (size_t i = 0; i < folders.size(); ++i)
        fs.nodes[i].folder = folders[i];
    for (const auto& [path, inode] : initial) {
        if (path.empty())
            continue;
        const size_t slash = path.rfind('/');
        const std::string parent = slash == std::string::npos ? "" : path.substr(0, slash);
        // Without a slash, slash is npos and slash + 1 wraps to 0, so the whole path is the name.
        fs.nodes[initial.at(parent)].entries[path.substr(slash + 1)] = inode;
    }
    for (const auto& [path, bytes] : before.files)
        fs.nodes[initial.at(path)].bytes = bytes;
    return fs;
}

}  // namespace

// Replays the log against the starting tree, which must be the stick's state just before the
// traced program ran. mounts names folders, relative to root, where another file system begins.
Trace Trace::parse(const std::string& straceOutput, const std::string& root, const Tree& before,
                   const std::vector<std::string>& mounts) {
    Trace trace;
    trace.before_ = before;
    std::vector<int> devices;
    std::vector<bool> folders;
    Replay replay(root, before, mounts, devices, folders, trace.initial_);
    for (const Call& call : readCalls(straceOutput)) {
        try {
            replay.call(call, trace.ops_, trace.paths_);
        } catch (const std::out_of_range&) {
            throw std::runtime_error("a call strace printed in an unexpected form: " + call.text);
        } catch (const std::invalid_argument&) {
            throw std::runtime_error("a call strace printed in an unexpected form: " + call.text);
        }
    }
    trace.complete_ = replay.complete();
    // Only now does devices cover the inodes created during the trace as well.
    for (size_t i = 0; i < devices.size(); ++i)
        trace.inodes_.push_back({folders[i], devices[i]});
    return trace;
}

// The tree after the first count operations with nothing lost: 0 gives the starting tree, and a
// count beyond the end gives the final one.
Tree Trace::after(size_t count) const {
    std::vector<bool> folders;
    for (const auto& inode : inodes_)
        folders.push_back(inode.folder);
    Fs fs = startOf(before_, initial_, folders);
    for (size_t i = 0; i < count && i < ops_.size(); ++i)
        fs.apply(ops_[i], ops_[i].data.size());
    return fs.tree();
}

std::vector<std::string> Trace::completeContents(const std::string& path) const {
    const auto it = complete_.find(path);
    return it == complete_.end() ? std::vector<std::string>{} : it->second;
}

// The index comes from the operation's address, so op must be a reference into this trace's own
// list; a copy would give a meaningless index.
std::string Trace::pathOf(const Op& op) const {
    return paths_.at(static_cast<size_t>(&op - ops_.data()));
}

// --- the crash states ---

Explorer::Explorer(const Trace& trace, uint64_t seed) : trace_(trace), random_(seed) {
    const auto& ops = trace.ops();
    const size_t n = ops.size();
    before_.resize(n);
    after_.resize(n);
    // Maps a folder entry to the last operation that touched it. Each entry operation depends on
    // the previous one on the same entry. For Create t, Write, Rename t to f, the rename (2)
    // depends on the create (0) but not on the write (1), so a crash may keep the new name and
    // lose the bytes.
    std::map<std::pair<int, std::string>, size_t> last;
    for (size_t i = 0; i < n; ++i) {
        const Op& op = ops[i];
        if (!isEntryOp(op.kind))
            continue;
        std::vector<std::pair<int, std::string>> entries{{op.folder, op.name}};
        if (op.kind == OpKind::Rename)
            entries.emplace_back(op.toFolder, op.toName);
        for (const auto& entry : entries) {
            const auto it = last.find(entry);
            // One operation can be the previous one for both entries of a rename: after renaming a
            // to b, renaming b to a finds the first rename twice, and it is listed once.
            if (it != last.end() &&
                std::find(before_[i].begin(), before_[i].end(), it->second) == before_[i].end()) {
                before_[i].push_back(it->second);
                after_[it->second].push_back(i);
            }
            last[entry] = i;
        }
    }

    // What the barriers made durable, point by point.
    std::vector<bool> durable(n, false);
    // Marks an operation and, step by step, what it depends on. That keeps the durable set closed:
    // no durable operation rests on one that may be lost.
    const auto makeDurable = [&](size_t op) {
        std::vector<size_t> todo{op};
        while (!todo.empty()) {
            const size_t at = todo.back();
            todo.pop_back();
            if (durable[at])
                continue;
            durable[at] = true;
            todo.insert(todo.end(), before_[at].begin(), before_[at].end());
        }
    };
    for (size_t point = 0; point <= n; ++point) {
        // The state for a crash just before operation point, so a barrier at that index has not
        // taken effect yet. With Create (0), Write (1), SyncFile (2), durable_[2] is {false,
        // false} and durable_[3] is {false, true, true}: the new file's bytes are durable, its
        // entry is not.
        durable_.emplace_back(durable.begin(),
                              durable.begin() + static_cast<std::ptrdiff_t>(point));
        if (point == n)
            break;
        const Op& barrier = ops[point];
        if (!isBarrier(barrier.kind))
            continue;
        for (size_t q = 0; q < point; ++q) {
            // A SyncFile reaches Write and Truncate on its inode, a SyncFolder the entry
            // operations in its folder, with a rename belonging to its destination. The source
            // side follows through makeDurable. Device -1 stands for all devices.
            const Op& op = ops[q];
            const bool reached =
                (barrier.kind == OpKind::SyncAll &&
                 (barrier.device < 0 || op.device == barrier.device)) ||
                (barrier.kind == OpKind::SyncFile &&
                 (op.kind == OpKind::Write || op.kind == OpKind::Truncate) &&
                 op.inode == barrier.inode) ||
                (barrier.kind == OpKind::SyncFolder && isEntryOp(op.kind) &&
                 (op.kind == OpKind::Rename ? op.toFolder : op.folder) == barrier.inode);
            if (reached)
                makeDurable(q);
        }
        durable[point] = true;  // a barrier changes nothing itself
    }
    // Must come after the loop above, because count reads before_ and durable_. Equal trees at
    // different points are counted once for each point.
    for (size_t point = 0; point <= n; ++point)
        possible_ += count(point);
}

// The operations before point that a crash there may still lose, in ascending order; count relies
// on that order.
std::vector<size_t> Explorer::pending(size_t point) const {
    std::vector<size_t> out;
    for (size_t q = 0; q < point; ++q) {
        if (!durable_[point][q] && !isBarrier(trace_.ops()[q].kind))
            out.push_back(q);
    }
    return out;
}

// The number of ways the pending operations can persist at one point, as the product over
// independent parts. It is a long double because the product soon outgrows integers.
long double Explorer::count(size_t point) const {
    const auto& ops = trace_.ops();
    const std::vector<size_t> open = pending(point);
    long double states = 1;
    // Entry operations that depend on each other form components; the others
    // persist independently.
    std::map<size_t, size_t> group;
    // Finds a component's representative and shortens the chain on the way, in the manner of
    // union-find.
    std::function<size_t(size_t)> find = [&](size_t x) {
        auto it = group.find(x);
        if (it == group.end() || it->second == x)
            return x;
        return it->second = find(it->second);
    };
    for (size_t q : open) {
        const Op& op = ops[q];
        if (op.kind == OpKind::Write) {
            // Lost, whole, or cut after each full sector before the end. For 1300 bytes that is 2
            // + 1299 / 512 = 4 states: lost, 512, 1024 or 1300 bytes. Replay records no empty
            // writes, so size() - 1 does not wrap.
            states *= 2.0L + static_cast<long double>((op.data.size() - 1) / k_sector);
        } else if (op.kind == OpKind::Truncate) {
            states *= 2;
        } else {
            group.emplace(q, q);
            // An earlier dependency that is still pending is already in group because open
            // ascends. One that is missing is durable and restricts nothing.
            for (size_t p : before_[q]) {
                if (group.count(p))
                    group[find(q)] = find(p);
            }
        }
    }
    std::map<size_t, std::vector<size_t>> components;
    for (const auto& [q, unused] : group)
        components[find(q)].push_back(q);
    for (const auto& [unused, members] : components) {
        // The limit bounds the loop below to 2^20 masks and keeps the shifts within 32 bits.
        if (members.size() > k_exact_component) {
            states *= std::pow(2.0L, static_cast<long double>(members.size()));
            continue;
        }
        // Subsets closed under "what an operation depends on is kept too".
        std::map<size_t, size_t> index;
        for (size_t i = 0; i < members.size(); ++i)
            index[members[i]] = i;
        // Bit j of needs[i] is set if member i depends directly on member j. For a chain of three,
        // needs is {0, 1, 2} and only the masks 0, 1, 3 and 7 pass, so there are 4 states instead
        // of 8.
        std::vector<uint32_t> needs(members.size(), 0);
        for (size_t i = 0; i < members.size(); ++i) {
            for (size_t p : before_[members[i]]) {
                if (index.count(p))
                    needs[i] |= 1u << index[p];
            }
        }
        uint64_t closed = 0;
        for (uint32_t mask = 0; mask < (1u << members.size()); ++mask) {
            bool ok = true;
            for (size_t i = 0; ok && i < members.size(); ++i)
                ok = !(mask >> i & 1u) || (mask & needs[i]) == needs[i];
            closed += ok;
        }
        states *= static_cast<long double>(closed);
    }
    return states;
}

// The least a crash at point can leave: durable operations whole, the rest lost. Barriers are
// marked as kept with size 0, which apply ignores.
CrashState Explorer::durableOnly(size_t point) const {
    CrashState state;
    state.point = point;
    state.kept.assign(point, CrashState::k_lost);
    for (size_t q = 0; q < point; ++q) {
        if (durable_[point][q] || isBarrier(trace_.ops()[q].kind))
            state.kept[q] = trace_.ops()[q].data.size();
    }
    return state;
}

// Keeps op with the given bytes and whatever it depends on whole. The walk stops at operations
// already kept, which is right only while the kept ones have their own dependencies kept;
// durableOnly starts out that way.
void Explorer::keepWithDependencies(CrashState& state, size_t op, uint64_t bytes) const {
    state.kept[op] = bytes;
    std::vector<size_t> todo(before_[op].begin(), before_[op].end());
    while (!todo.empty()) {
        const size_t at = todo.back();
        todo.pop_back();
        if (state.kept[at] != CrashState::k_lost)
            continue;
        state.kept[at] = trace_.ops()[at].data.size();
        todo.insert(todo.end(), before_[at].begin(), before_[at].end());
    }
}

// The opposite walk: whatever depends on a lost operation is lost too. Started from a pending
// operation it cannot reach a durable one, since makeDurable would have made the pending one
// durable as well.
void Explorer::dropWithDependents(CrashState& state, size_t op) const {
    std::vector<size_t> todo{op};
    while (!todo.empty()) {
        const size_t at = todo.back();
        todo.pop_back();
        // after_ covers the whole trace while kept has only point elements, so the range has to be
        // checked before kept is indexed.
        if (at >= state.point || state.kept[at] == CrashState::k_lost)
            continue;
        state.kept[at] = CrashState::k_lost;
        todo.insert(todo.end(), after_[at].begin(), after_[at].end());
    }
}

Tree Explorer::build(const CrashState& state) const {
    std::vector<bool> folders;
    for (const auto& inode : trace_.inodes_)
        folders.push_back(inode.folder);
    Fs fs = startOf(trace_.before_, trace_.initial_, folders);
    // Kept operations are applied in trace order. Writes that reach the device out of order show
    // up as gaps where earlier ones are missing.
    for (size_t q = 0; q < state.point; ++q) {
        if (state.kept[q] != CrashState::k_lost)
            fs.apply(trace_.ops()[q], state.kept[q]);
    }
    return fs.tree();
}

// Builds distinct trees in three passes: both extremes at each point, single losses and survivors
// at the window ends, then random mixtures. The starting tree comes first. A further call
// continues the random sequence rather than repeating it.
std::vector<Tree> Explorer::sample(size_t random) {
    const auto& ops = trace_.ops();
    const size_t n = ops.size();
    std::vector<Tree> distinct;
    // Holds indexes into distinct, not pointers, because that vector moves its trees as it grows.
    std::unordered_map<size_t, std::vector<size_t>> byHash;
    const auto add = [&](const CrashState& state) {
        Tree tree = build(state);
        // The key has only hashes of the contents and may collide, so the full comparison below
        // decides. The separators keep neighbouring names from running together.
        std::string key;
        for (const auto& folder : tree.folders)
            key += folder + '\0';
        key += '\1';
        for (const auto& [path, bytes] : tree.files)
            key += path + '\0' + std::to_string(std::hash<std::string>{}(bytes)) + '\0';
        auto& same = byHash[std::hash<std::string>{}(key)];
        for (size_t i : same) {
            if (distinct[i] == tree)
                return;
        }
        same.push_back(distinct.size());
        distinct.push_back(std::move(tree));
    };
    const auto everything = [&](size_t point) {
        CrashState state;
        state.point = point;
        for (size_t q = 0; q < point; ++q)
            state.kept.push_back(ops[q].data.size());
        return state;
    };

    for (size_t point = 0; point <= n; ++point) {
        add(everything(point));
        add(durableOnly(point));
    }
    for (size_t point = 0; point <= n; ++point) {
        // Between two barriers nothing becomes durable and the pending set only grows, so the
        // point just before a barrier has the largest set of its window.
        const bool windowEnd = point == n || isBarrier(ops[point].kind);
        if (!windowEnd)
            continue;
        for (size_t q : pending(point)) {
            // Everything persisted except q and what depends on it, as when the device wrote later
            // operations first.
            CrashState lost = everything(point);
            dropWithDependents(lost, q);
            add(lost);
            if (ops[q].kind == OpKind::Write && ops[q].data.size() > 1) {
                CrashState part = everything(point);
                // Half the write, for example 650 of 1300 bytes. A write of 1 byte has no such
                // middle and is skipped.
                part.kept[q] = ops[q].data.size() / 2;
                add(part);
            }
            // The counterpart of lost: of the pending operations only q and what it needs have
            // persisted.
            CrashState alone = durableOnly(point);
            keepWithDependencies(alone, q, ops[q].data.size());
            add(alone);
        }
    }
    std::uniform_int_distribution<size_t> anyPoint(0, n);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (size_t i = 0; i < random; ++i) {
        const size_t point = anyPoint(random_);
        CrashState state = durableOnly(point);
        // Drawn anew for each state, so the samples range from almost nothing kept to almost
        // everything kept instead of gathering around one half.
        const double density = unit(random_);
        for (size_t q : pending(point)) {
            if (unit(random_) >= density || state.kept[q] != CrashState::k_lost)
                continue;
            uint64_t bytes = ops[q].data.size();
            // About a quarter of the chosen writes are cut, to between 0 and size - 1 bytes.
            // Keeping 0 bytes is not the same as losing the write, because apply still extends the
            // file with zeros up to the write's offset.
            if (ops[q].kind == OpKind::Write && bytes > 1 && unit(random_) < 0.25)
                bytes = std::uniform_int_distribution<uint64_t>(0, bytes - 1)(random_);
            keepWithDependencies(state, q, bytes);
        }
        add(state);
    }
    return distinct;
}

}  // namespace crashstates
