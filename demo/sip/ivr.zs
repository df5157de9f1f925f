// One service for every SIP line, routed by the number dialled:
//   100  the menu: play the prompt, take the caller's keys (ended by #), record a message;
//   200  send the caller the keys 42#, take the caller's keys, record until the caller hangs up;
//   any other number is refused with a hang-up.
WaitRing(1)
caller = ""
GetCallerId(caller)
called = ""
GetCalleeId(called)
Print("call from " + caller + " to " + called + "\r\n")
if (called == "100")
{
  Play("prompt.al")
  keys = ""
  n = GetKeys(keys, 8, 20)
  Print("keys " + keys + "\r\n")
  Record("message-" + called + ".wav", 3)
  Print("message recorded\r\n")
}
else if (called == "200")
{
  Sleep(1)
  SetKeys("42#")
  Print("sent keys 42#\r\n")
  keys = ""
  n = GetKeys(keys, 8, 30)
  Print("keys " + keys + "\r\n")
  Record("message-" + called + ".wav", 60)
  Print("message recorded\r\n")
}
else
{
  Print("no service at " + called + "\r\n")
}
Hangup()
OnDisconn()
Print("call ended\r\n")
Hangup()
