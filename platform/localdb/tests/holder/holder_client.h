// Drives the db_holder program (a second process on a local database) from
// a test: starts it on a file, sends it commands and waits for its answers.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "platform/core/tests/exec_args.h"

class TDbHolder {
public:
    // Starts the holder program on the file; Ready() tells whether it
    // opened it.
    TDbHolder(const std::string& program, const std::string& file) : args_({program, file})
    {
        // A holder that died must not end the test with SIGPIPE.
        signal(SIGPIPE, SIG_IGN);
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            args_.Exec();
            _exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        to_ = in[1];
        from_ = out[0];
        ready_ = ReadLine() == "ready";
    }
    ~TDbHolder()
    {
        if (to_ >= 0) {
            Send("quit");
            ::close(to_);
        }
        if (from_ >= 0)
            ::close(from_);
        if (pid_ > 0) {
            // The pipe's end makes it leave; give it a generous while.
            for (int i = 0; i < 2400 && waitpid(pid_, nullptr, WNOHANG) != pid_; ++i)
                usleep(25000);
            if (kill(pid_, 0) == 0) {
                kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
            }
        }
    }
    TDbHolder(const TDbHolder&) = delete;
    TDbHolder& operator=(const TDbHolder&) = delete;

    bool Ready() const { return ready_; }

    // Sends one command and answers the holder's answer line (empty when
    // it gave none within a minute).
    std::string Command(const std::string& line)
    {
        Send(line);
        return ReadLine();
    }

private:
    void Send(const std::string& line)
    {
        const std::string text = line + "\n";
        if (to_ >= 0 && ::write(to_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
            ::close(to_);
            to_ = -1;
        }
    }
    std::string ReadLine()
    {
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (from_ >= 0 && std::chrono::steady_clock::now() < deadline) {
            pollfd p{from_, POLLIN, 0};
            if (poll(&p, 1, 1000) <= 0)
                continue;
            char c;
            if (::read(from_, &c, 1) != 1)
                break;
            if (c == '\n')
                return line;
            line += c;
        }
        return line;
    }

    TExecArgs args_;
    pid_t pid_ = -1;
    int to_ = -1;
    int from_ = -1;
    bool ready_ = false;
};
