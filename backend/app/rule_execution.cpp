#include "app.h"

#include "unicode.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace morvenhalt {

namespace {

// How often a polite close looks whether the program has gone.
constexpr auto kClosePollPeriod = std::chrono::milliseconds(500);

std::optional<SessionAction> session_action(const std::string& type) {
    if (type == "shutdown")
        return SessionAction::Shutdown;
    if (type == "restart")
        return SessionAction::Restart;
    if (type == "sleep")
        return SessionAction::Sleep;
    if (type == "hibernate")
        return SessionAction::Hibernate;
    if (type == "lock")
        return SessionAction::Lock;
    if (type == "logout")
        return SessionAction::Logout;
    return std::nullopt;
}

// Whole seconds as the clock's unit, bounded so that an absurd delay cannot overflow.
std::chrono::milliseconds whole_seconds(double seconds) {
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::min(seconds, 1e12)) * 1000);
}

bool runs(const std::optional<std::vector<std::string>>& names, const std::string& image_name) {
    // A listing that failed tells nothing; the program may still be there.
    if (!names)
        return true;
    return std::any_of(names->begin(), names->end(),
                       [&](const std::string& name) { return equal_fold(name, image_name); });
}

} // namespace

std::string getActionsDescription(const std::vector<Action>& actions) {
    std::string text;
    for (std::size_t i = 0; i < actions.size(); ++i) {
        const Action& action = actions[i];
        if (i > 0)
            text += ' ';
        if (action.Type == "close")
            text += "Закрыть " + action.ProcessName;
        else if (action.Type == "start")
            text += "Запустить " + action.ProcessName;
        else if (action.Type == "monitor_off")
            text += "Выкл. монитор";
        else if (action.Type == "shutdown")
            text += "Выключить компьютер";
        else if (action.Type == "restart")
            text += "Перезагрузить";
        else if (action.Type == "sleep")
            text += "Спящий режим";
        else if (action.Type == "hibernate")
            text += "Гибернация";
        else if (action.Type == "lock")
            text += "Заблокировать";
        else if (action.Type == "logout")
            text += "Выйти из системы";
        if (i + 1 < actions.size())
            text += " →";
    }
    return text;
}

void App::executeRule(const std::string& id) {
    Chain chain;
    {
        std::unique_lock guard(mu);
        const auto rule = std::find_if(rules.begin(), rules.end(),
                                       [&](const Rule& candidate) { return candidate.ID == id; });
        if (rule == rules.end() || m_running.count(id))
            return;
        chain = beginChain(*rule, m_ports.clock->now());
    }
    runChain(std::move(chain));
}

App::Chain App::beginChain(Rule& rule, const Time& now) {
    assertWriteLockHeld();
    m_running[rule.ID] = ChainState{};
    addLogEntry("Срабатывание правила: " + getActionsDescription(rule.Actions), "info");
    emitRulesChanged();
    return Chain{rule.ID, rule.Actions, now};
}

// The lock is taken for each entry and for the outcome, never across a wait or an action, so
// the page, the tray and the close path go on while a rule runs.
void App::runChain(Chain chain) {
    const auto stopped = [&] {
        std::unique_lock guard(mu);
        addLogEntry("Выполнение прервано при выходе из программы: " +
                        getActionsDescription(chain.actions),
                    "warning");
        writeOutcome(chain, "failed");
        endChain(chain);
    };
    for (std::size_t i = 0; i < chain.actions.size(); ++i) {
        const Action& action = chain.actions[i];
        if (i >= 1 && action.Delay > 0) {
            record("Ожидание " + format_no_decimals(action.Delay) + " сек перед: " + action.Type,
                   "info");
            const double whole = std::trunc(action.Delay);
            if (whole >= 1 && m_ports.clock->sleep_unless_stopped(whole_seconds(whole), stopChan)) {
                stopped();
                return;
            }
        }
        if (i + 1 == chain.actions.size() && session_action(action.Type)) {
            // The machine may not come back to save it afterwards.
            std::unique_lock guard(mu);
            writeOutcome(chain, "completed");
        }
        const StepResult step = runAction(action);
        if (step.end == StepEnd::Stopped) {
            stopped();
            return;
        }
        if (step.end == StepEnd::Failed) {
            std::unique_lock guard(mu);
            addLogEntry("Ошибка (" + action.Type + "): " + step.failure + " | " +
                            repair_utf8(step.output),
                        "error");
            writeOutcome(chain, "failed");
            endChain(chain);
            return;
        }
    }
    std::unique_lock guard(mu);
    if (!chain.outcome_written)
        writeOutcome(chain, "completed");
    addLogEntry("Все действия выполнены успешно", "success");
    endChain(chain);
}

// The outcome belongs to the rule that fired: a rule deleted meanwhile has none, and one edited
// meanwhile is a new rule that has not run yet.
void App::writeOutcome(Chain& chain, const char* status) {
    assertWriteLockHeld();
    const bool first = !chain.outcome_written;
    chain.outcome_written = true;
    const auto running = m_running.find(chain.rule_id);
    if (running != m_running.end() && running->second.edited)
        return;
    const auto rule = std::find_if(rules.begin(), rules.end(), [&](const Rule& candidate) {
        return candidate.ID == chain.rule_id;
    });
    if (rule == rules.end())
        return;
    if (!rule->Repeat) {
        rule->Status = status;
    } else if (first) {
        // A repeating rule waits for its condition again; a timer counts anew from when it ran.
        rule->Status = "active";
        if (rule->Condition == "timer") {
            rule->CreatedAt = chain.fired_at;
            rule->PausedAt.clear();
            rule->PausedAtMonotonicNs.reset();
            rule->TotalPausedSeconds = 0;
            if (!rule->Enabled || !isRunning)
                freeze(*rule, m_ports.clock->now());
        }
    }
    saveRules();
}

void App::endChain(const Chain& chain) {
    assertWriteLockHeld();
    m_running.erase(chain.rule_id);
    if (ShellContext* shell = context()) {
        shell->emit("show-notification",
                    nlohmann::json::array(
                        {{{"title", "Правило сработало"},
                          {"message", "Выполнено: " + getActionsDescription(chain.actions)}}}));
    }
    emitRulesChanged();
}

void App::record(const std::string& message, const std::string& level) {
    std::unique_lock guard(mu);
    addLogEntry(message, level);
    emitRulesChanged();
}

App::StepResult App::fromCommand(const CommandResult& result) {
    if (result.start_error)
        return StepResult{StepEnd::Failed, *result.start_error, result.output};
    if (result.exit_code != 0)
        return StepResult{StepEnd::Failed, "exit status " + std::to_string(result.exit_code),
                          result.output};
    return StepResult{};
}

App::StepResult App::runAction(const Action& action) {
    const auto failed = [](std::string failure) {
        return StepResult{StepEnd::Failed, std::move(failure), ""};
    };
    if (action.Type == "close") {
        if (!m_ports.programs)
            return failed("управление программами недоступно");
        if (action.Grace > 0)
            return closePolitely(action);
        return fromCommand(m_ports.programs->close_by_force(action.ProcessName));
    }
    if (action.Type == "start") {
        if (!m_ports.programs)
            return failed("управление программами недоступно");
        StepResult step = fromCommand(m_ports.programs->start(action.ProcessName));
        // A start shows no output, whatever the starter printed.
        step.output.clear();
        return step;
    }
    if (action.Type == "monitor_off") {
        if (auto refusal = m_ports.display->turn_off())
            return failed(std::move(*refusal));
        return {};
    }
    if (const auto session = session_action(action.Type)) {
        if (!m_ports.power)
            return failed("управление питанием недоступно");
        if (auto refusal = m_ports.power->perform(*session))
            return failed(std::move(*refusal));
        return {};
    }
    return {};
}

// Asks the program to close, gives it the grace time to do so, and ends what is left by force.
App::StepResult App::closePolitely(const Action& action) {
    const std::string& name = action.ProcessName;
    ProgramControl& programs = *m_ports.programs;
    const auto still_runs = [&] { return runs(m_ports.processes->list_image_names(), name); };
    const auto forced = [&] { return fromCommand(programs.close_by_force(name)); };
    // Nothing to ask: the forced close says what the system says of a program that is not there.
    if (!still_runs())
        return forced();

    // A request that could not be made still leaves the wait and the force.
    programs.ask_to_close(name);
    const double grace_seconds = std::min(action.Grace, 1e9);
    const std::int64_t deadline =
        m_ports.clock->monotonic_ns() + static_cast<std::int64_t>(grace_seconds * 1e9);
    while (true) {
        const std::int64_t left = deadline - m_ports.clock->monotonic_ns();
        if (left <= 0)
            break;
        const auto step = std::min<std::chrono::milliseconds>(
            kClosePollPeriod,
            std::chrono::ceil<std::chrono::milliseconds>(std::chrono::nanoseconds(left)));
        if (m_ports.clock->sleep_unless_stopped(step, stopChan))
            return StepResult{StepEnd::Stopped, "", ""};
        if (!still_runs()) {
            record("Закрыто по запросу: " + name, "info");
            return {};
        }
    }
    StepResult step = forced();
    if (step.end == StepEnd::Failed && !still_runs()) {
        // It closed just before the force came.
        record("Закрыто по запросу: " + name, "info");
        return {};
    }
    if (step.end == StepEnd::Done)
        record("Завершено принудительно через " + format_no_decimals(action.Grace) +
                   " сек: " + name,
               "warning");
    return step;
}

void App::startChainTask(Chain chain) {
    std::lock_guard guard(m_chain_tasks_mutex);
    m_chain_tasks.erase(std::remove_if(m_chain_tasks.begin(), m_chain_tasks.end(),
                                       [](ChainTask& task) {
                                           if (!*task.finished)
                                               return false;
                                           task.thread.join();
                                           return true;
                                       }),
                        m_chain_tasks.end());
    auto finished = std::make_shared<std::atomic<bool>>(false);
    ++m_chains_running;
    std::thread thread([this, chain = std::move(chain), finished]() mutable {
        runChain(std::move(chain));
        std::lock_guard done(m_chain_tasks_mutex);
        --m_chains_running;
        finished->store(true);
        m_chain_tasks_changed.notify_all();
    });
    m_chain_tasks.push_back(ChainTask{std::move(thread), std::move(finished)});
}

void App::waitForChains() {
    std::vector<ChainTask> tasks;
    {
        std::unique_lock guard(m_chain_tasks_mutex);
        m_chain_tasks_changed.wait(guard, [this] { return m_chains_running == 0; });
        tasks.swap(m_chain_tasks);
    }
    for (ChainTask& task : tasks)
        task.thread.join();
}

} // namespace morvenhalt
