// The search expressions of viFindRsrc: '?' any one character, '*' and '+' repeat the
// preceding character or group, [list] and [^list], a|b, (group), '\' escapes; the
// whole resource string must match, letters without regard to case.
#pragma once

#include <string>

namespace visa {

// False when `expression` is malformed. An attribute clause ("{...}" or "&&") is not
// supported and makes the expression malformed.
bool FindExpressionValid(const std::string& expression);
bool FindExpressionMatches(const std::string& expression, const std::string& resource);

}  // namespace visa
