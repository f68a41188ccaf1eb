// The field readers of the run records' readers: each takes one key of a JSON object,
// strictly of its type, and says which key was wrong and how.
#pragma once

#include <optional>
#include <string>
#include <type_traits>

#include <nlohmann/json.hpp>

namespace records {
namespace fields {

using Json = nlohmann::ordered_json;

inline std::string Quoted(const char* key) { return std::string("\"") + key + "\""; }

inline bool Text(const Json& object, const char* key, std::string& value, std::string& why)
{
    auto field = object.find(key);
    if (field == object.end() || !field->is_string()) return why = Quoted(key) + " is not a text", false;
    value = field->get<std::string>();
    return true;
}

inline bool Whole(const Json& object, const char* key, int& value, std::string& why)
{
    auto field = object.find(key);
    if (field == object.end() || !field->is_number_integer())
        return why = Quoted(key) + " is not a whole number", false;
    value = field->get<int>();
    return true;
}

inline bool Number(const Json& object, const char* key, double& value, std::string& why)
{
    auto field = object.find(key);
    if (field == object.end() || !field->is_number()) return why = Quoted(key) + " is not a number", false;
    value = field->get<double>();
    return true;
}

// A number or null; a missing key is refused.
template <typename T>
bool Optional(const Json& object, const char* key, std::optional<T>& value, std::string& why)
{
    auto field = object.find(key);
    if (field == object.end()) return why = "no " + Quoted(key), false;
    if (field->is_null()) {
        value.reset();
        return true;
    }
    const bool fits = std::is_integral<T>::value ? field->is_number_integer() : field->is_number();
    if (!fits) return why = Quoted(key) + " is neither a number nor null", false;
    value = field->get<T>();
    return true;
}

template <typename T>
Json OrNull(const std::optional<T>& value)
{
    return value ? Json(*value) : Json(nullptr);
}

}  // namespace fields
}  // namespace records
