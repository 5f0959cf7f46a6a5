#pragma once
// A std::visit visitor made of one lambda per alternative.
namespace obrix {

template <class... Fs>
struct overloaded : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
overloaded(Fs...) -> overloaded<Fs...>;

}  // namespace obrix
