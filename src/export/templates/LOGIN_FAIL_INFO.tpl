<table bgcolor="{{ conf.BgColour }}"><tr><td><font color="{{ conf.DisabledColour }}">
Skype online login is not very reliable. It can experience temporary failures,
and might not work for all accounts.<br /><br />
If you are getting a "Profile accrual is required" error, setting an e-mail address as your primary Skype alias at
<a href="https://account.microsoft.com/">https://account.microsoft.com/</a>
may solve the problem, under Security -&gt; More security options -&gt; Sign-in options.
</font></td></tr></table>
