// The page tests share the machine with other work. Times the page keeps
// are checked with fake timers; the waits for what a test expects to see
// (waitFor, findBy…) and each test's own limit only need room on a busy
// machine, and a missing behaviour still fails them, only later.
import { configure } from "@testing-library/react";

configure({ asyncUtilTimeout: 10_000 });
