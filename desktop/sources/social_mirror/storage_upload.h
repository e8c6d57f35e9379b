// Uploads to the storage service through the signed addresses the account
// service hands out: the address test and the PUT itself.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "desktop/account/http_client.h"
#include "desktop/app/app_handle.h"

namespace ostrel::social_mirror {

inline constexpr char kInvalidUploadUrlText[] = "Invalid upload URL";
inline constexpr char kUnexpectedDestinationText[] = "Unexpected upload destination";
inline constexpr std::string_view kUploadPathPrefix = "/storage/v1/object/upload/sign/ostrel-private/profileImages/";

// `text` when it is a signed upload address of the storage service at
// `storage_host` ("host" or "host:port"): https (http only for a loopback
// host), the profile-image upload path without "/../", and exactly one
// non-empty `token` in its query.
std::expected<std::string, std::string> upload_url(std::string_view text, std::string_view storage_host);

inline constexpr std::chrono::seconds kPhotoUploadLimit{30};

// PUTs `bytes` with `content-type` and `x-upsert: true` within `limit`.
// "network" when no answer came, "upload_<status>" for a status outside 2xx.
boost::asio::awaitable<std::expected<void, std::string>> put_object(
    app::AppHandle app, std::shared_ptr<ostrel_account::HttpClient> client, std::string url, std::string bytes,
    std::string content_type, std::chrono::milliseconds limit = kPhotoUploadLimit);

}  // namespace ostrel::social_mirror
