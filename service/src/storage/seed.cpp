/*
 * Fills a freshly created database within the caller's transaction: a system account, three public
 * apps owned by it, six recharge plans and three client download entries. Every created_at and
 * updated_at uses the one time `t` passed in.
 */
#include "storage/seed.hpp"

#include <string>

#include "corvina/version.h"
#include "storage/common.hpp"
#include "text/crypto.hpp"

namespace corvina {

void seed(Transaction& tx, int64_t t) {
  // The owner of the public apps that ship with the service.
  tx.prepare("INSERT INTO users (openid, platform, nickname, created_at) VALUES (?, 'system', 'Corvina', ?)")
      .bindAll(std::string("system-") + randomHex(8), t)
      .run();
  // Taken straight after the insert, so it is the system account's id, which every seeded app then
  // uses as its owner.
  const int64_t system = tx.lastInsertId();
  struct SeedRole {
    const char *name, *intro, *prompt, *demo, *tags;
  };
  // Each app is a name, an intro, the prompt put before the user's question, a sample question and
  // comma-separated tags, where empty means no tags.
  const SeedRole roles[] = {
      {"翻译助手", "提供中英文互译功能",
       "请你充当我的翻译助手，如果我输入的是英文，你就翻译成中文；如果我输入的是中文，你就翻译成英文。给出必要的解释和"
       "说明。",
       "今天天气真好啊", "翻译,语言"},
      {"周报生成器", "根据要点写出条理清晰的工作周报",
       "请根据我给出的工作要点，写一份条理清晰、语气专业的工作周报，分为本周完成、遇到的问题和下周计划三部分。",
       "完成登录页改版；修复两个支付问题；下周接入短信登录", "写作,办公"},
      {"代码解释", "逐行解释一段代码的作用", "请逐行解释我给出的代码的作用，指出可能的问题，并给出改进建议。",
       "for (int i = 0; i <= n; ++i) sum += a[i];", ""},
  };
  for (const auto& r : roles) {
    tx.prepare(
          "INSERT INTO roles (user_id, name, intro, prompt, demo, tags, is_public, created_at, updated_at) "
          "VALUES (?, ?, ?, ?, ?, ?, 1, ?, ?)")
        .bindAll(system, r.name, r.intro, r.prompt, r.demo, r.tags, t, t)
        .run();
  }
  struct SeedPlan {
    const char *model, *title;
    int64_t fee;
    const char *intro, *tip;
    int selected;
    int64_t days, tokens;
  };
  // Each plan sets either days (a membership lasting that long) or tokens (a quota), with the
  // other left at 0. selected marks the first plan of each model.
  const SeedPlan plans[] = {
      {kModelGpt35, "月卡", 1990, "30 天不限次数", "gpt-3.5-turbo 月卡（30 天）", 1, 30, 0},
      {kModelGpt35, "季卡", 4990, "90 天不限次数", "gpt-3.5-turbo 季卡（90 天）", 0, 90, 0},
      {kModelGpt35, "年卡", 16800, "365 天不限次数", "gpt-3.5-turbo 年卡（365 天）", 0, 365, 0},
      {kModelGpt4, "10万 tokens", 2000, "按量计费，不限时间", "gpt-4 10万 tokens", 1, 0, 100000},
      {kModelGpt4, "50万 tokens", 9000, "按量计费，不限时间", "gpt-4 50万 tokens", 0, 0, 500000},
      {kModelGpt4, "月卡", 9900, "30 天不限量", "gpt-4 月卡（30 天）", 0, 30, 0},
  };
  // The sort counter is pre-incremented, so positions run 1, 2, 3 in array order. It is reset to 0
  // before the downloads so their positions also start at 1.
  int sort = 0;
  for (const auto& p : plans) {
    tx.prepare(
          "INSERT INTO recharge_cases (model, title, fee, intro, tip, is_selected, days, tokens, sort) "
          "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)")
        .bindAll(p.model, p.title, p.fee, p.intro, p.tip, p.selected, p.days, p.tokens, ++sort)
        .run();
  }
  struct SeedDownload {
    const char *name, *title, *intro;
  };
  const SeedDownload downloads[] = {
      {"linux", "Corvina for Linux", "GTK 桌面客户端"},
      {"windows", "Corvina for Windows", "敬请期待"},
      {"mac", "Corvina for macOS", "敬请期待"},
  };
  sort = 0;
  // Each download entry records the service's own built-in version at seeding time.
  const std::string version(kVersion);
  for (const auto& d : downloads) {
    tx.prepare("INSERT INTO client_downloads (name, title, version, intro, sort) VALUES (?, ?, ?, ?, ?)")
        .bindAll(d.name, d.title, version, d.intro, ++sort)
        .run();
  }
}

}  // namespace corvina
