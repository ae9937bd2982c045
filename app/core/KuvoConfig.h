#pragma once

// Compiled-in service settings; an operator replaces them with its own.
namespace kuvo {
inline constexpr char kMessagingAppKey[] = "zqwhvxrbnu514";
inline constexpr char kMapServicesKey[] = "7f04e1d8c3a59b26e0f7d4c1b8a6e392";
inline constexpr char kWeChatAppId[] = "wx3d91fa28be4c0a6e";
inline constexpr char kWeiboAppKey[] = "6417239154";
inline constexpr char kAnalyticsAppKey[] = "3e72f1a9c04d6b2e8a17f3c6";
inline constexpr char kAppDescription[] = "柯沃顺风车";
// The app's identifier in the store (the update check and the review page).
inline constexpr char kAppStoreId[] = "1027438115";
// The base address of the store's review page.
inline constexpr char kStoreReviewBase[] = "itms-apps://itunes.apple.com";
} // namespace kuvo
