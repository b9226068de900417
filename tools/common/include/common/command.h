// command.h - one command of a host tool, as its own source file adds it to
// the tool's command line: the subcommand with its options and help, and
// what runs when the command line named it. A tool's main.cpp is then a
// list of these (git keeps its builtins so: a table in git.c, each
// builtin/*.c with its options and its function).
#pragma once

#include <functional>

namespace CLI {
class App;
}

namespace tools {

struct Command {
  CLI::App* app = nullptr;   // the subcommand (options, help texts)
  std::function<int()> run;  // runs the command once its options are parsed; the exit code
};

}  // namespace tools
