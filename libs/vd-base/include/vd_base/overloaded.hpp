#pragma once
// One visitor out of several lambdas, for std::visit.

namespace vd_base {

template <typename... Fs>
struct overloaded : Fs... {
    using Fs::operator()...;
};

}  // namespace vd_base
