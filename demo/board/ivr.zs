// A small IVR on a board line: answer, play the menu, take the caller's choice (ended by #),
// record a message, then put the caller through to the agent on line 1.
WaitRing(0)
caller = ""
GetCallerId(caller)
Print("call from " + caller + "\r\n")
Play("prompt.al")
keys = ""
n = GetKeys(keys, 8, 20)
Print("keys " + keys + "\r\n")
Record("message.al", 3)
Print("message recorded\r\n")
r = LinkTo(1, 0)
Print("put through: ")
Print(r)
Print("\r\n")
while (1)
{
  Sleep(0.2)
}
OnDisconn()
Print("caller hung up\r\n")
UnlinkAll()
Hangup()
