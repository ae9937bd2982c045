#pragma once

#include <cctype>
#include <string>

// Names parameterised cases after their `name` field, with what GoogleTest does not allow
// in a name replaced by "_".
struct CaseName {
    template <class Info> std::string operator()(const Info& info) const {
        std::string name = info.param.name;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    }
};
