// The argument and environment arrays of a program that a test runs in a
// forked child. They are built before fork(): the child of a process with
// other threads may call only async-signal-safe functions until it execs,
// and an allocation there can wait for ever on a lock that a thread of the
// parent held at the moment of the fork.
#pragma once

#include <unistd.h>

#include <string>
#include <vector>

class TExecArgs {
public:
    // argv[0] is the program (a path, or a name looked up in PATH by
    // ExecP); the "NAME=value" entries of extraEnv are added to (and
    // override) this process's environment.
    explicit TExecArgs(std::vector<std::string> argv, const std::vector<std::string>& extraEnv = {})
        : args_(std::move(argv))
    {
        for (std::string& a : args_)
            argv_.push_back(a.data());
        argv_.push_back(nullptr);
        env_ = extraEnv;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry(*e);
            const std::string name = entry.substr(0, entry.find('='));
            bool overridden = false;
            for (const std::string& x : extraEnv)
                overridden = overridden || x.compare(0, name.size() + 1, name + "=") == 0;
            if (!overridden)
                env_.push_back(entry);
        }
        for (std::string& e : env_)
            envp_.push_back(e.data());
        envp_.push_back(nullptr);
    }

    TExecArgs(const TExecArgs&) = delete;
    TExecArgs& operator=(const TExecArgs&) = delete;

    // In the child: runs the program by its path; answers only on failure.
    void Exec() const { execve(argv_[0], argv_.data(), envp_.data()); }
    // In the child: runs the program, looked up in PATH when it has no '/'.
    void ExecP() const { execvpe(argv_[0], argv_.data(), envp_.data()); }

private:
    std::vector<std::string> args_;
    std::vector<std::string> env_;
    std::vector<char*> argv_;
    std::vector<char*> envp_;
};
