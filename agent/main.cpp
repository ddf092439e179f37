/*
 * Entry point: passes argc and argv to run_agent and returns its result.
 */
#include "agent/core/entry.hpp"

int main(int argc, char** argv) { return lumar::core::run_agent(argc, argv); }
