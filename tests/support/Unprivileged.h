#pragma once

// Permission cases (a folder that refuses new files, a file nobody may read)
// test nothing for the superuser, whom permission bits do not bind. As the
// superuser, a test that checks them runs itself again in a child process
// as an ordinary user, and the child's outcome is the test's:
//
//     TEST(Probe, ALockedFolderIsRefused)
//     {
//         if (Unprivileged::ranInChild())
//             return;
//         ... the checks, where permission bits bind ...
//     }
//
// The child is this test program, started for this one test, as user 1000
// of a user namespace of its own (mapped onto this process's user, so it
// reaches the build and the test's folders as this process does, with no
// privilege over them); where user namespaces are refused, as the user
// "nobody". Where neither can be had the test is skipped, saying why.

namespace Unprivileged {

// False where permission bits bind this process: the test goes on. True as
// the superuser, once the child ran this test; its outcome (a failure with
// the child's output, or a skip) is already recorded, and the test returns.
bool ranInChild();

} // namespace Unprivileged
