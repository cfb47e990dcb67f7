#include "core/shell_config.h"

#include <gtest/gtest.h>

#include "corvina/version.h"

namespace corvina {
namespace {

TEST(ShellConfig, HoldsTheFixedValues) {
  const ShellConfig config = build_shell_config();
  EXPECT_EQ(config.package.product_name, "Corvina");
  EXPECT_EQ(config.package.version.to_string(), kVersion);
  EXPECT_EQ(config.package.version.major, 1u);
  EXPECT_EQ(config.package.version.minor, 5u);
  EXPECT_EQ(config.package.version.patch, 0u);
  EXPECT_FALSE(config.package.identifier.empty());

  ASSERT_EQ(config.windows.size(), 1u);
  const WindowSettings& window = config.main_window();
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.url, "app://localhost");
  EXPECT_EQ(window.title, "");
  EXPECT_EQ(window.inner_size, (Size{1200, 900}));
  EXPECT_EQ(window.min_inner_size, (Size{960, 780}));
  EXPECT_FALSE(window.max_inner_size);
  EXPECT_TRUE(window.resizable && window.visible && window.decorations);
  EXPECT_FALSE(window.fullscreen || window.maximized || window.always_on_top || window.skip_taskbar ||
               window.transparent || window.centered);
  EXPECT_FALSE(window.user_agent);
  EXPECT_FALSE(window.theme);

  EXPECT_EQ(config.build.page_dist_dir, "../dist");
  EXPECT_EQ(config.build.dev_page_url, "http://localhost:1420/");
  EXPECT_FALSE(config.build.with_global_api);
  EXPECT_FALSE(config.security.content_security_policy);
  EXPECT_FALSE(config.security.freeze_prototype);
  EXPECT_EQ(config.bundle.icons,
            (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                                      "icons/icon.ico"}));
  EXPECT_TRUE(config.scopes.http_allow.empty());
  EXPECT_TRUE(config.scopes.fs_allow.empty());
  EXPECT_EQ(std::string(kAppOrigin), "app://localhost");
}

TEST(ShellConfig, ShellOpenScopeAdmitsOnlyWebAddresses) {
  const ShellConfig config = build_shell_config();
  for (const char* url : {"http://example.com", "https://example.com/a?b#c"}) {
    EXPECT_TRUE(std::regex_search(url, config.scopes.shell_open)) << url;
  }
  for (const char* url : {"file:///etc/passwd", "ftp://example.com", "javascript:alert(1)", "httpx://a", " https://a",
                          "HTTPS://a", "app://localhost"}) {
    EXPECT_FALSE(std::regex_search(url, config.scopes.shell_open)) << url;
  }
}

TEST(ShellConfig, EachCheckNamesItsStep) {
  struct Case {
    ConfigTexts texts;
    const char* step;
  };
  ConfigTexts bad_version = default_config_texts();
  bad_version.version = "1.5";
  ConfigTexts bad_pattern = default_config_texts();
  bad_pattern.shell_open_pattern = "^https?://(";
  ConfigTexts bad_url = default_config_texts();
  bad_url.dev_page_url = "not a url";
  ConfigTexts hostless_url = default_config_texts();
  hostless_url.dev_page_url = "http:///";
  ConfigTexts spaced_url = default_config_texts();
  spaced_url.dev_page_url = "http://local host:1420/";
  const Case cases[] = {
      {spaced_url, "parse the development page address"},   {bad_version, "parse the package version"},
      {bad_pattern, "compile the shell-open URL scope"},    {bad_url, "parse the development page address"},
      {hostless_url, "parse the development page address"},
  };
  for (const Case& c : cases) {
    try {
      build_shell_config(c.texts);
      ADD_FAILURE() << "no error for step " << c.step;
    } catch (const ConfigError& error) {
      EXPECT_EQ(error.step(), c.step);
      EXPECT_NE(std::string(error.what()).find(c.step), std::string::npos) << error.what();
    }
  }
}

TEST(ShellConfig, UrlCheckAcceptsAbsoluteAddresses) {
  EXPECT_FALSE(url_error("http://localhost:1420/"));
  EXPECT_FALSE(url_error("https://127.0.0.1/"));
  EXPECT_TRUE(url_error("/relative/path"));
  EXPECT_TRUE(url_error("http://localhost:99999999/"));
  EXPECT_TRUE(url_error("localhost:1420 not a url"));
}

}  // namespace
}  // namespace corvina
