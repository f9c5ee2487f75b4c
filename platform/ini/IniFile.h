#pragma once
// The application's INI file object: holds only the path; every read and write
// goes to the file through the profile functions at once.
#include <string>

namespace dbtool {

class IniFile {
public:
    explicit IniFile(std::string path) : path_(std::move(path)) {}
    const std::string& fileName() const { return path_; }

    std::string readString(const std::string& section, const std::string& key, const std::string& def) const;
    int readInteger(const std::string& section, const std::string& key, int def) const;
    bool readBool(const std::string& section, const std::string& key, bool def) const;

    // Each raises "Unable to write to <path>" when the write fails.
    void writeString(const std::string& section, const std::string& key, const std::string& value) const;
    void writeInteger(const std::string& section, const std::string& key, int value) const;
    void writeBool(const std::string& section, const std::string& key, bool value) const;

private:
    std::string path_;
};

// Decimal, or hexadecimal after 0x/0X; `def` for anything that is no integer.
int parseIniInteger(const std::string& text, int def);

}  // namespace dbtool
