#include "core/mime_type.h"

#include <gtest/gtest.h>

#include "test_helpers.h"

namespace corvina {
namespace {

using testing::bytes_of;
using namespace std::literals;

TEST(ContentDetection, RecognisesSignatures) {
  struct Case {
    std::string head;
    const char* expected;
  };
  const std::string ftyp = std::string(
      "\x00\x00\x00\x20"
      "ftyp",
      8);
  const Case cases[] = {
      {"\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR"s, "image/png"},
      {"\xFF\xD8\xFF\xE0\x00\x10JFIF"s, "image/jpeg"},
      {"GIF89a\x01\x00"s, "image/gif"},
      {"RIFF\x10\x00\x00\x00WEBPVP8 "s, "image/webp"},
      {"RIFF\x10\x00\x00\x00WAVEfmt "s, "audio/x-wav"},
      {"RIFF\x10\x00\x00\x00"
       "AVI LIST"s,
       "video/x-msvideo"},
      {std::string("\x00\x00\x01\x00\x01\x00", 6), "image/vnd.microsoft.icon"},
      {ftyp + "avif", "image/avif"},
      {ftyp + "heic", "image/heic"},
      {ftyp + "isom", "video/mp4"},
      {ftyp + "M4A ", "audio/mp4"},
      {ftyp + "qt  ", "video/quicktime"},
      {"\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x84webm"s, "video/webm"},
      {"\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x88matroska"s, "video/x-matroska"},
      {"ID3\x04\x00"s, "audio/mpeg"},
      {"fLaC\x00"s, "audio/flac"},
      {"OggS\x00"s, "audio/ogg"},
      {"wOF2\x00\x01"s, "font/woff2"},
      {"wOFF\x00\x01"s, "font/woff"},
      {std::string("\x00\x01\x00\x00\x00\x10", 6), "font/ttf"},
      {"OTTO\x00"s, "font/otf"},
      {"PK\x03\x04\x14\x00"s, "application/zip"},
      {"\x1F\x8B\x08\x00"s, "application/gzip"},
      {std::string("\xFD"
                   "7zXZ\x00\x00",
                   7),
       "application/x-xz"},
      {std::string("\x00"
                   "asm\x01\x00\x00\x00",
                   8),
       "application/wasm"},
      {"%PDF-1.7\n"s, "application/pdf"},
      {"{\\rtf1\\ansi"s, "application/rtf"},
      {"<!DOCTYPE html>\n<html>"s, "text/html"},
      {"<!doctype html><html lang=\"en\">"s, "text/html"},
      {"  \n\t<html>"s, "text/html"},
      {"<HEAD>"s, "text/html"},
      {"<p>hello</p>"s, "text/html"},
      {"<!-- comment -->"s, "text/html"},
      {"<?xml version=\"1.0\"?><svg/>"s, "text/xml"},
      {"#!/bin/sh\necho hi\n"s, "text/x-shellscript"},
      {"#!AMR\n"s, "audio/amr"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    const auto detected = detect_content_type(bytes_of(c.head));
    EXPECT_TRUE(detected);
    if (!detected) continue;
    EXPECT_EQ(*detected, c.expected);
  }
}

TEST(ContentDetection, LeavesOrdinaryTextUndetected) {
  for (const char* text : {"", "(function(){console.log(1)})()", "import{a as b}from\"./x.js\";",
                           "/*! tailwindcss v4 */:root{}", "{\"a\":1}", "<paragraph>", "<pre>x</pre>", "<a",
                           "<svg xmlns=\"http://www.w3.org/2000/svg\"></svg>", "plain words"}) {
    EXPECT_FALSE(detect_content_type(bytes_of(text))) << text;
  }
}

TEST(ExtensionRule, MapsTheTableAndDefaultsToHtml) {
  struct Case {
    const char* name;
    const char* expected;
  };
  const Case cases[] = {
      {"a.js", "text/javascript"},
      {"a.mjs", "text/javascript"},
      {"a.css", "text/css"},
      {"a.csv", "text/csv"},
      {"a.html", "text/html"},
      {"a.json", "application/json"},
      {"a.jsonld", "application/ld+json"},
      {"favicon.ico", "image/vnd.microsoft.icon"},
      {"corvina.svg", "image/svg+xml"},
      {"a.mp4", "video/mp4"},
      {"a.rtf", "application/rtf"},
      {"a.bin", "application/octet-stream"},
      {"a.png", "text/html"},
      {"a.JS", "text/html"},
      {"chat", "text/html"},
      {"js", "text/javascript"},  // no dot: the whole name
      {"archive.tar.css", "text/css"},
      {"dir.v2/file", "text/html"},
  };
  for (const Case& c : cases) EXPECT_EQ(mime_type_for_extension(c.name), c.expected) << c.name;
}

TEST(MimeChoice, DetectionComesFirstExceptForSvgNames) {
  const auto html = bytes_of("<!doctype html><html></html>");
  const auto png = bytes_of("\x89PNG\r\n\x1A\n....");
  const auto xml_svg = bytes_of("<?xml version=\"1.0\"?><svg/>");
  const auto script = bytes_of("const a=1;");
  EXPECT_EQ(mime_type_for("missing.json", html), "text/html");
  EXPECT_EQ(mime_type_for("assets/logo.js", png), "image/png");
  EXPECT_EQ(mime_type_for("logo.svg", xml_svg), "image/svg+xml");
  EXPECT_EQ(mime_type_for("logo.svg", html), "image/svg+xml");
  EXPECT_EQ(mime_type_for("logo.xml", xml_svg), "text/xml");
  EXPECT_EQ(mime_type_for("assets/index.js", script), "text/javascript");
  EXPECT_EQ(mime_type_for("chat", html), "text/html");
}

}  // namespace
}  // namespace corvina
