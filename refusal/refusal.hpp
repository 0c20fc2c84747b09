// The line that says why a service refused, built from the refusal's body and
// the table of reasons.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "refusal/refusal_table.hpp"
#include "report/events.hpp"

namespace kr {

// "<error>: <first line of description> (trace id <id>)", each part only when
// there; the identity platform's description has several lines, of which the
// first and the trace id are what a person or a support request needs. The
// parts are the service's as received; an event's renderer blanks their controls.
std::string oauth_error_text(std::string_view error, std::string_view description);

// "AADSTS" and its digits at the start of description; empty when not there.
std::string_view aadsts_code(std::string_view description);

// The AADSTS code of an identity-platform error: at the start of its
// description, else at the start of the error itself; empty when neither.
std::string_view identity_aadsts(std::string_view error, std::string_view description);

// The reason for an identity-platform error: its AADSTS code's row, else the
// OAuth error's; nullptr when neither has one.
const Refusal* identity_refusal(std::string_view error, std::string_view description);

// "<condition>; <advice>", or the condition alone.
std::string refusal_text(const Refusal& refusal);

// The line that follows an answer's status line at stage, when its body says
// why (device code: the identity platform; user authentication and XSTS: Xbox
// Live). Nothing for other stages or a body that says nothing usable.
std::optional<ErrorEvent> explain_refusal(Stage stage, long status, std::string_view body);

}  // namespace kr
