// SPDX-License-Identifier: GPL-3.0-or-later
// Linked with one layer's objects and what that layer may use; it is never run.
int main() { return 0; }
