// The record file: one JSON line per call, {"method":...,"args":...}.
#pragma once

#include <string>

struct blob_attr;

// Appends the call to path; problems go to stderr and do not stop the call.
void record_call(const std::string &path, const std::string &method, blob_attr *args);
