#pragma once
// Product constants fixed when the program is built.

#include <cstdint>
#include <string_view>

namespace orl {

inline constexpr std::string_view kAppName = "Orlinde";
inline constexpr std::string_view kMaker = "Javrik";
inline constexpr std::string_view kCompany = "Velmora";
inline constexpr std::string_view kVersion = "1.0";
inline constexpr std::string_view kTermsVersion = "v1";
inline constexpr std::string_view kProductId = "orlinde";
inline constexpr std::string_view kMode = "app";
inline constexpr std::uint16_t kFixedPort = 47653;

// The installed app executable's file name in the application folder.
#ifdef _WIN32
inline constexpr std::string_view kExecutableName = "Orlinde.exe";
#else
inline constexpr std::string_view kExecutableName = "orlinde";
#endif

}  // namespace orl
