#pragma once
// The board lines' registration with the line manager.

// The card kind of board lines (TagTelDrive::GetCall).
constexpr int CARD_BOARD = 1;

// Registers the board lines: with a board server configured (XMS.cfg in the current folder,
// read when the first card is made) their card is a TagXmsCard on the process-wide board
// context; without one the board has no lines.
void InstallXmsBoardCard(bool serverConfigured = true);
