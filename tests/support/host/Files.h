/*
 * Gives a test a scratch folder that lives as long as its object, and reads or writes whole files
 * through stdio. Paths from file() can go to writeFile() and contentsOf(), which throw when a file
 * cannot be opened.
 */
#pragma once

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

// Files of a test: a folder of its own, removed with what is in it, and a
// file's octets read or written whole.

class TemporaryFolder {
public:
    TemporaryFolder()
    {
        // mkdtemp() replaces the X's in place, so the template has to be a writable array.
        char name[] = "/tmp/pointlink-test-XXXXXX";
        if (!mkdtemp(name))
            throw std::runtime_error("mkdtemp");
        path_ = name;
    }
    ~TemporaryFolder() { std::system(("rm -rf " + path_).c_str()); }
    // A copy would remove the folder in its destructor while the other object still uses it.
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline std::string contentsOf(const std::string& path)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        throw std::runtime_error("reading " + path);
    std::string text;
    char buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        text.append(buffer, n);
    std::fclose(file);
    return text;
}

inline void writeFile(const std::string& path, const std::string& octets)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    // fclose() writes out what is still buffered, so an error may show only there, and its result
    // counts too.
    if (!file || std::fwrite(octets.data(), 1, octets.size(), file) != octets.size() || std::fclose(file) != 0)
        throw std::runtime_error("writing " + path);
}
