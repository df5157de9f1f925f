#pragma once
// Makes the line manager build its board lines from a TagXmsCard on the process-wide board
// context (XMS.cfg is read from the current folder when the first card is made).
void InstallXmsBoardCard();
