#pragma once
// Paths cross to the file system as UTF-8: narrow text is Latin-1, wide text UTF-16.
#include <string>

class CKTString;

std::string PathToUtf8(const CKTString& path);
