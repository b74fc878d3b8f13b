#pragma once

// Crash states of a real run, in the model of the ALICE study (Pillai et al.,
// "All File Systems Are Not Created Equal", OSDI 2014). A killed process
// keeps the page cache, so killing the tool shows nothing about its flushes;
// a power cut or a pulled stick does. Here the tool's file-system calls are
// recorded with strace during a real run, replayed on a model of the stick,
// and every state a POSIX file system may leave after a crash is built from
// them:
//
// - data written to a file since its last fsync (or a syncfs of its file
//   system) may be lost, or kept only in part;
// - a create, rename, unlink, mkdir or rmdir is durable only after an fsync
//   of its folder (for a rename: the folder it renames into) or a syncfs;
// - between such barriers operations persist in any order, except that the
//   operations on one directory entry persist in the order they were made
//   (a rename cannot persist before the file it renames came to exist).
//
//     Tree before = snapshot(stick);
//     Trace trace = Trace::parse(readText(straceOutput), stick, before);
//     Explorer states(trace, seed);
//     for (const Tree& crash : states.sample(1000)) {
//         materialise(crash, folder);
//         ...check the folder...
//     }

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace crashstates {

// A folder's content: relative paths of its files with their bytes, and of
// its folders.
struct Tree {
    std::map<std::string, std::string> files;
    std::set<std::string> folders;
    bool operator==(const Tree& other) const = default;
};

// Reads a real folder (links are not followed, and not expected).
Tree snapshot(const std::string& root);
// Writes the tree into `root`, which must be an empty folder.
void materialise(const Tree& tree, const std::string& root);

// The arguments strace needs for a trace that parse() reads, to be followed
// by the traced program and its arguments.
std::vector<std::string> straceCommand(const std::string& output);

enum class OpKind {
    Create,
    Mkdir,
    Write,
    Truncate,
    Rename,
    Unlink,
    Rmdir,
    SyncFile,
    SyncFolder,
    SyncAll
};

// One operation of the run on the stick, with the model's inode numbers.
struct Op {
    OpKind kind = OpKind::Write;
    int inode = -1;   // what is created, written, removed, renamed or flushed
    int folder = -1;  // the folder of the entry (a rename's source folder)
    std::string name;
    int toFolder = -1;  // a rename's destination
    std::string toName;
    uint64_t offset = 0;  // Write; Truncate: the new size
    std::string data;     // Write
    int device = 0;       // the file system it happens on; SyncAll: the one flushed
    std::string call;     // the traced call, for messages
};

class Trace {
  public:
    // `mounts`: folders below the root (relative) that hold another file
    // system, which the root's syncfs does not reach.
    static Trace parse(const std::string& straceOutput, const std::string& root, const Tree& before,
                       const std::vector<std::string>& mounts = {});

    const std::vector<Op>& ops() const { return ops_; }
    const Tree& before() const { return before_; }
    // What the stick holds after the first `count` operations, all persisted.
    Tree after(size_t count) const;
    // Every content a path held under its name at some moment of the run:
    // what was there before, and what each file renamed to it or created
    // there held by the time the run ended or moved it away.
    std::vector<std::string> completeContents(const std::string& path) const;
    // The relative path of an operation's entry (its destination for a
    // rename), as the run saw it.
    std::string pathOf(const Op& op) const;

  private:
    friend class Explorer;
    struct Inode {
        bool folder = false;
        int device = 0;
    };
    Tree before_;
    std::vector<Inode> inodes_;
    std::map<std::string, int> initial_;  // relative path -> inode of the snapshot
    std::vector<Op> ops_;
    std::vector<std::string> paths_;  // per operation, see pathOf
    std::map<std::string, std::vector<std::string>> complete_;
};

// Which operations of the first `point` persisted: for each, whether it did
// and, for a write, how many of its bytes.
struct CrashState {
    size_t point = 0;
    std::vector<uint64_t> kept;  // k_lost, or the bytes kept (0 for non-writes)
    static constexpr uint64_t k_lost = ~uint64_t{0};
};

class Explorer {
  public:
    Explorer(const Trace& trace, uint64_t seed);

    // How many crash states the model allows over all crash points (distinct
    // choices of what persisted; far too many to check them all).
    long double possible() const { return possible_; }

    // Crash states to check, distinct by what they leave: at every crash
    // point the state with everything persisted and the one with only what
    // was flushed; at the end of every flush window each pending operation
    // lost alone (a write also kept in part) and kept alone; and `random`
    // states of random points with random subsets of what was pending.
    std::vector<Tree> sample(size_t random);

    Tree build(const CrashState& state) const;

  private:
    struct Point {
        std::vector<bool> durable;  // of the operations before the point
    };
    std::vector<size_t> pending(size_t point) const;
    // Adds what `op` depends on (earlier operations on its entries) to `kept`.
    void keepWithDependencies(CrashState& state, size_t op, uint64_t bytes) const;
    // Drops `op` and whatever depends on it.
    void dropWithDependents(CrashState& state, size_t op) const;
    CrashState durableOnly(size_t point) const;
    long double count(size_t point) const;

    const Trace& trace_;
    std::mt19937_64 random_;
    std::vector<std::vector<size_t>> before_;  // per op: earlier ops on its entries
    std::vector<std::vector<size_t>> after_;   // per op: later ops on its entries
    std::vector<std::vector<bool>> durable_;   // per point
    long double possible_ = 0;
};

}  // namespace crashstates
