/*
 * Renders an explanation tree as indented JSON, depth first: each node writes its value and
 * description, then its details by recursion, then its remarks.
 */
#include "vorlane/query/explanation.h"

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

namespace vorlane {
namespace {

using JsonWriter = rapidjson::PrettyWriter<rapidjson::StringBuffer>;

void write_explanation(const Explanation& e, JsonWriter& out) {
  out.StartObject();
  out.Key("value");
  out.Double(double(e.value()));
  out.Key("description");
  // RapidJSON offers the std::string overload of String only when RAPIDJSON_HAS_STDSTRING is
  // enabled.
  out.String(e.description());
  if (!e.details().empty()) {
    out.Key("details");
    out.StartArray();
    for (const Explanation& detail : e.details()) {
      write_explanation(detail, out);
    }
    out.EndArray();
  }
  if (!e.context().empty()) {
    out.Key("context");
    out.StartArray();
    for (const std::string& text : e.context()) {
      out.String(text);
    }
    out.EndArray();
  }
  out.EndObject();
}

}  // namespace

std::string Explanation::to_pretty_json() const {
  rapidjson::StringBuffer buffer;
  // The writer keeps a reference to the buffer, so the buffer is declared first and outlives it.
  JsonWriter writer(buffer);
  writer.SetIndent(' ', 2);
  write_explanation(*this, writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace vorlane
