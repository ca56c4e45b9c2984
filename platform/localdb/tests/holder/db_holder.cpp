// A second process on a local database, for tests that need another holder
// of the file than the test itself: it opens the file through the layer
// (as the client does) and runs the commands it reads, one a line, from
// standard input, answering each with one line:
//   begin          BeginUpdate (takes the write lock until commit)
//   exec SQL       runs the statement
//   count TABLE    answers "ok <rows>"
//   commit         EndUpdate(true)
//   quit           closes the file and ends
// The answer is "ok" (with the count) or "err <message>". A file that
// cannot be opened answers "err ..." to the first line read and ends with
// exit code 1.
#include <iostream>
#include <string>

#include "platform/localdb/localdb.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: db_holder FILE\n";
        return 2;
    }
    localdb::LocalDb db;
    try {
        db.Open(argv[1]);
    } catch (const std::exception& e) {
        std::cout << "err " << e.what() << std::endl;
        return 1;
    }
    std::cout << "ready" << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
        try {
            if (line == "begin") {
                db.BeginUpdate();
                std::cout << "ok" << std::endl;
            } else if (line == "commit") {
                db.EndUpdate(true);
                std::cout << "ok" << std::endl;
            } else if (line.rfind("exec ", 0) == 0) {
                db.Execute(line.substr(5));
                std::cout << "ok" << std::endl;
            } else if (line.rfind("count ", 0) == 0) {
                localdb::TDbResult r = db.Query("SELECT count(*) FROM " + line.substr(6));
                std::cout << "ok " << r.Field(0).AsInt() << std::endl;
            } else if (line == "quit") {
                break;
            } else {
                std::cout << "err unknown command" << std::endl;
            }
        } catch (const std::exception& e) {
            std::cout << "err " << e.what() << std::endl;
        }
    }
    db.Close();
    return 0;
}
