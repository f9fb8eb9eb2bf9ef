#pragma once
// The first-run and tool routes: the terms accepted or declined, setup
// started, the finished-setup screen's close, the yt-dlp update and the
// support form.

#include <optional>
#include <string>
#include <tuple>

#include "common/json_record.h"
#include "http/http_types.h"
#include "server/app_context.h"

namespace orl::server {

struct AcceptRequest {
  bool terms = false;
  bool responsible = false;
  static constexpr auto jsonFields() {
    return std::tuple(json::field("terms", &AcceptRequest::terms),
                      json::field("responsible", &AcceptRequest::responsible));
  }
};

struct SetupRequest {
  bool force = false;
  static constexpr auto jsonFields() {
    return std::tuple(json::field("force", &SetupRequest::force));
  }
};

struct ChoiceRequest {
  std::string action;
  static constexpr auto jsonFields() {
    return std::tuple(json::field("action", &ChoiceRequest::action));
  }
};

// The About choices to change; a member left out keeps its choice.
struct PreferencesRequest {
  std::optional<bool> keepTestedYtdlp;
  std::optional<bool> keepHistory;
  static constexpr auto jsonFields() {
    return std::tuple(json::field("keepTestedYtdlp", &PreferencesRequest::keepTestedYtdlp),
                      json::field("keepHistory", &PreferencesRequest::keepHistory));
  }
};

// The support-form address this build was made with.
std::string supportFormAddress();

http::Handler acceptAgreementHandler(AppContext& app);
http::Handler declineAgreementHandler(AppContext& app);
http::Handler setupHandler(AppContext& app);
http::Handler installerChoiceHandler(AppContext& app);
http::Handler updateHandler(AppContext& app);
http::Handler preferencesHandler(AppContext& app);
http::Handler supportHandler(AppContext& app);

}  // namespace orl::server
