' Sends one text to the control of another program by its name, for instance to
' `quorvane listen --as Listener`, waiting up to 30 seconds for that control to appear:
'   cscript //nologo send.vbs TARGET TEXT
Option Explicit

If WScript.Arguments.Count <> 2 Then
  WScript.Echo "usage: cscript //nologo send.vbs TARGET TEXT"
  WScript.Quit 2
End If

Dim q, tries
Set q = CreateObject("QuorvaneCTL.Quorvane")
q.LocalWindowName = "VbsSender"
q.TargetWindowName = WScript.Arguments(0)

For tries = 1 To 300
  If q.SendCmdString(WScript.Arguments(1)) Then
    WScript.Echo "sent to " & q.TargetWindowName
    WScript.Quit 0
  End If
  WScript.Sleep 100
Next
WScript.Echo "no control is named " & q.TargetWindowName
WScript.Quit 1
