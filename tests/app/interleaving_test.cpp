// What the page may do while a fired rule waits between its actions, one case per row: the run
// finishes as it began, its entries keep their order, and its outcome is written only to the
// rule that fired, if it is still there.

#include "app_internals.h"
#include "fakes.h"

#include <gtest/gtest.h>

#include <functional>

namespace morvenhalt {
namespace {

using testing::action;
using testing::AppInternals;
using testing::FakePorts;
using testing::timer_rule;

using Texts = std::vector<std::string>;

struct Interleaving {
    const char* name;
    std::function<void(App&)> during_wait;
    Texts log;
    Texts programs;
    // The rule's status afterwards in memory and in rules.json; nullopt when it is gone.
    std::optional<std::string> status;
    // How often rules.json was written after the interleaved operation: once for the outcome,
    // unless the rule that fired is gone.
    int saves_after;
};

TEST(Interleaving, WhatThePageDoesDuringAWaitLeavesTheRunAsItBegan) {
    const std::string fired = "Срабатывание правила: Закрыть a.exe → Запустить b.exe";
    const std::string waiting = "Ожидание 30 сек перед: start";
    const std::string done = "Все действия выполнены успешно";
    const Texts both = {"force a.exe", "start b.exe"};
    const auto edited = [] {
        Rule rule = timer_rule("r", 5, Time{}, {action("close", "c.exe")});
        return rule;
    };
    const Interleaving cases[] = {
        {"nothing", [](App&) {}, {fired, waiting, done}, both, "completed", 1},
        {"deleted: the run goes on and its outcome is written nowhere",
         [](App& app) { ASSERT_FALSE(app.DeleteRule("r")); },
         {fired, waiting, "Удалено правило: Закрыть a.exe → Запустить b.exe", done},
         both,
         std::nullopt,
         0},
        {"edited: the run keeps the old actions; the edited rule waits for its new condition",
         [&](App& app) { ASSERT_FALSE(app.UpdateRule(edited())); },
         {fired, waiting, "Изменено правило: Закрыть c.exe", done},
         both,
         "active",
         0},
        {"switched off: the run goes on and the rule ends as it would",
         [](App& app) { ASSERT_FALSE(app.ToggleRule("r")); },
         {fired, waiting, "Правило Закрыть a.exe → Запустить b.exe: выключено", done},
         both,
         "completed",
         1},
        {"the automation paused: the run goes on",
         [](App& app) { app.ToggleRunning(); },
         {fired, waiting, "Автоматизация приостановлена", done},
         both,
         "completed",
         1},
        {"another pass: the running rule is not fired again",
         [](App& app) { AppInternals::checkRules(app); },
         {fired, waiting, done},
         both,
         "completed",
         1},
        {"quitting: the wait ends at once and the rest does not run",
         [](App& app) { AppInternals::stopSignal(app).raise(); },
         {fired, waiting,
          "Выполнение прервано при выходе из программы: Закрыть a.exe → Запустить b.exe"},
         {"force a.exe"},
         "failed",
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakePorts fakes;
        auto app = fakes.make_app();
        AppInternals::rules(*app) = {
            timer_rule("r", 0, Time{}, {action("close", "a.exe"), action("start", "b.exe", 30)})};
        fakes.clock->hold_sleeps();
        AppInternals::checkRules(*app);
        ASSERT_TRUE(fakes.clock->wait_for_held_sleepers(1)) << "the rule never began its wait";
        c.during_wait(*app);
        const std::size_t writes_before = fakes.files->writes.size();
        fakes.clock->release_sleeps();
        AppInternals::waitForChains(*app);

        EXPECT_EQ(testing::messages(AppInternals::log(*app)), c.log);
        EXPECT_EQ(fakes.programs->calls(), c.programs);
        std::vector<Rule> saved;
        decode_rules_file(fakes.files->files.at(AppInternals::configPath(*app)), saved);
        if (c.status) {
            ASSERT_EQ(AppInternals::rules(*app).size(), 1u);
            EXPECT_EQ(AppInternals::rules(*app)[0].Status, *c.status);
            ASSERT_EQ(saved.size(), 1u);
            EXPECT_EQ(saved[0].Status, *c.status);
        } else {
            EXPECT_TRUE(AppInternals::rules(*app).empty());
            EXPECT_TRUE(saved.empty());
        }
        int saves_after = 0;
        for (std::size_t i = writes_before; i < fakes.files->writes.size(); ++i)
            saves_after += fakes.files->writes[i] == AppInternals::configPath(*app);
        EXPECT_EQ(saves_after, c.saves_after);
    }
}

} // namespace
} // namespace morvenhalt
