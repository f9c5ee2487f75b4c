#pragma once
// Text is UTF-8 inside the program; these convert at the edges.
#include <string>

namespace dbtool::text {

// Bytes for the database server: the ANSI code page on Windows, UTF-8 elsewhere.
std::string toServer(const std::string& utf8);
std::string fromServer(const std::string& bytes);

#ifdef _WIN32
std::wstring toWide(const std::string& utf8);
std::string fromWide(const std::wstring& wide);
// The system's description of an error code (FormatMessageW), in UTF-8, as
// the system gives it; empty when it has none.
std::string systemText(unsigned long code);
#endif

// Upper-cases the letters a to z only.
std::string upperAscii(std::string s);

}  // namespace dbtool::text
