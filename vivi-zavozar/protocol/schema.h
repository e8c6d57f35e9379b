// Field schemas of the worker's commands and of the records they carry.
//
// A schema says, field by field, which JSON shape a command accepts. Decoding
// is strict: an object refuses keys it does not list, a missing required
// field, and a value of another JSON type; no conversion is made between
// strings, numbers and booleans; an integer must fit its range and has no
// fraction or exponent; an integer is accepted where a float is required.
// A record or command may also arrive as an array of its field values in
// declaration order.
//
// The decoded value is a normalised JSON object holding every field: an
// absent optional field as null, an absent defaulted field as its default,
// a float field as a float, a name set member as its name string.
#pragma once

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/json.h"

namespace ostrel::worker::schema {

using ostrel::json::Json;

enum class Kind { Text, Bool, Integer, Float, Any, AnyObject, Array, Bytes, Map, Record, Names };

struct Type;
using TypeRef = std::shared_ptr<const Type>;

enum class Presence {
  Required,   // must be present; null only for Any
  Optional,   // may be absent or null, both meaning "none"
  Defaulted,  // may be absent, taking `fallback`; null too when `fallback` is null
};

struct Field {
  std::string name;
  TypeRef type;
  Presence presence = Presence::Required;
  Json fallback;
};

struct Type {
  Kind kind = Kind::Any;
  std::int64_t min = 0;                 // Integer
  std::uint64_t max = 0;                // Integer
  TypeRef element;                      // Array, Map
  std::string name;                     // Record: for messages only
  std::vector<Field> fields;            // Record
  bool ignore_unknown = false;          // Record: other keys are skipped
  std::vector<std::string> names;       // Names
  bool names_object_form = false;       // Names: also {"name": null | {}}
};

// Leaf types.
TypeRef text();
TypeRef boolean();
TypeRef integer(std::int64_t min, std::uint64_t max);
TypeRef i32();
TypeRef i64();
TypeRef u8();
TypeRef u16();
TypeRef u32();
TypeRef u64();
TypeRef f64();
TypeRef any();         // any JSON value, null included
TypeRef any_object();  // any JSON object, contents unchecked

// Composite types.
TypeRef array_of(TypeRef element);
// An array of integers from 0 to 255, checked as array_of(u8()) checks it,
// or the same bytes as one string of standard base64 text (padded, read
// strictly), given to the handler as one binary value rather than a value
// per byte.
TypeRef bytes();
TypeRef map_of(TypeRef value);  // JSON object with free keys
TypeRef record(std::string name, std::vector<Field> fields);
// A record whose keys of other names are ignored rather than refused.
TypeRef open_record(std::string name, std::vector<Field> fields);
TypeRef one_of(std::vector<std::string> names, bool object_form = false);

// Field builders.
Field required(std::string name, TypeRef type);
Field optional(std::string name, TypeRef type);
Field defaulted(std::string name, TypeRef type, Json fallback);

// Decodes `value` as `type`; the error text is internal and never shown.
std::expected<Json, std::string> decode(const Type& type, const Json& value);

// Decodes an object (or array) of `fields`; `skip_key` names one key of the
// object that belongs to the caller (the command name) and is not a field.
std::expected<Json, std::string> decode_fields(const std::vector<Field>& fields, const Json& value,
                                               const char* skip_key = nullptr, bool ignore_unknown = false);

}  // namespace ostrel::worker::schema
