// SPDX-License-Identifier: GPL-3.0-or-later
// What every fuzz target does with a finding: say what broke, on which stage,
// and abort, so that libFuzzer keeps the input and the run fails. Used only
// by the fuzz targets; one thread.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <typeinfo>

#include <cxxabi.h>

namespace tarnwick::fuzz {

[[noreturn]] inline void finding(const char* stage, const std::string& what) {
    std::fprintf(stderr, "\n==FINDING== %s: %s\n", stage, what.c_str());
    std::fflush(stderr);
    std::abort();
}

// The dynamic type of an exception, readable ("std::out_of_range").
inline std::string type_name_of(const std::exception& error) {
    int status = 0;
    char* name = abi::__cxa_demangle(typeid(error).name(), nullptr, nullptr, &status);
    std::string text = status == 0 && name ? name : typeid(error).name();
    std::free(name);
    return text;
}

// For a catch (...) block: an exception of a kind the stage must never throw.
[[noreturn]] inline void unexpected_exception(const char* stage) {
    try {
        throw;
    } catch (const std::exception& error) {
        finding(stage, "unexpected " + type_name_of(error) + ": " + error.what());
    } catch (...) {
        finding(stage, "unexpected exception that is no std::exception");
    }
}

}  // namespace tarnwick::fuzz
