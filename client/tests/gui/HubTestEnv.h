// Helpers shared by the hub's and the entry's offscreen tests.
#pragma once

#include <cstdlib>
#include <string>

// Sets an environment variable for one test and puts the old value back.
class TEnvVar {
public:
    TEnvVar(const char* name, const std::string& value) : FName(name)
    {
        if (const char* old = std::getenv(name)) {
            FHad = true;
            FOld = old;
        }
        setenv(name, value.c_str(), 1);
    }
    ~TEnvVar()
    {
        if (FHad)
            setenv(FName, FOld.c_str(), 1);
        else
            unsetenv(FName);
    }
    TEnvVar(const TEnvVar&) = delete;
    TEnvVar& operator=(const TEnvVar&) = delete;

private:
    const char* FName;
    bool FHad = false;
    std::string FOld;
};
