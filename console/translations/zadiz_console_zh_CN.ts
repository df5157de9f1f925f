<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN" sourcelanguage="en">
<context>
    <name>Console</name>
    <message>
        <source>&amp;Auto Flush</source>
        <translation>动态刷新&amp;A</translation>
    </message>
    <message>
        <source>&amp;Configure</source>
        <translation>打开配置文件</translation>
    </message>
    <message>
        <source>&amp;Debug</source>
        <translation>调试(&amp;D)</translation>
    </message>
    <message>
        <source>&amp;File</source>
        <translation>文件(&amp;F)</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>帮助(&amp;H)</translation>
    </message>
    <message>
        <source>&amp;Open</source>
        <translation>打开(&amp;O)</translation>
    </message>
    <message>
        <source>&amp;Operation</source>
        <translation>操作(&amp;O)</translation>
    </message>
    <message>
        <source>&amp;Reset</source>
        <translation>复位(&amp;R)</translation>
    </message>
    <message>
        <source>About...</source>
        <translation>About...</translation>
    </message>
    <message>
        <source>Call Stack...</source>
        <translation>显示调用堆栈</translation>
    </message>
    <message>
        <source>Close All</source>
        <translation>关闭全部页</translation>
    </message>
    <message>
        <source>Close Page</source>
        <translation>关闭当前页</translation>
    </message>
    <message>
        <source>ClosePage(F2)</source>
        <translation>关闭当前页(F2)</translation>
    </message>
    <message>
        <source>Comment:</source>
        <translation>变量注释:</translation>
    </message>
    <message>
        <source>DispStatus&amp;Area</source>
        <translation>显示状态区(&amp;A)</translation>
    </message>
    <message>
        <source>E&amp;xit</source>
        <translation>退出(&amp;X)</translation>
    </message>
    <message>
        <source>Err: Lines Block or Quit!</source>
        <translation>注意: 脚本退出或线路堵塞</translation>
    </message>
    <message>
        <source>Flush</source>
        <translation>刷新变量列表</translation>
    </message>
    <message>
        <source>Flush(F5)</source>
        <translation>刷新(F5)</translation>
    </message>
    <message>
        <source>Hangup</source>
        <translation>Hangup</translation>
    </message>
    <message>
        <source>HideStatus&amp;Area</source>
        <translation>隐藏状态区</translation>
    </message>
    <message>
        <source>HideStatus&amp;Area</source>
        <comment>toggled</comment>
        <translation>隐藏状态区(&amp;A)</translation>
    </message>
    <message>
        <source>Name:</source>
        <translation>变量名称:</translation>
    </message>
    <message>
        <source>No such variable.</source>
        <translation>变量名不存在.</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>Open Debug ...</source>
        <translation>Open Debug ...</translation>
    </message>
    <message>
        <source>Open Page...</source>
        <translation>开启...</translation>
    </message>
    <message>
        <source>Parameter</source>
        <translation>参数</translation>
    </message>
    <message>
        <source>Parameters and variables of the function: click a title to sort, Ctrl-F and F3 to find</source>
        <translation>子函数的参数及变量表, 点击标题栏可以排序, Ctrl-F, F3查找</translation>
    </message>
    <message>
        <source>Re&amp;load</source>
        <translation>重新加载(&amp;L)</translation>
    </message>
    <message>
        <source>Refresh</source>
        <translation>刷新</translation>
    </message>
    <message>
        <source>Reinitialize...</source>
        <translation>正在重新初始化...</translation>
    </message>
    <message>
        <source>Related Variables...</source>
        <translation>相关变量...</translation>
    </message>
    <message>
        <source>Run</source>
        <translation>运行</translation>
    </message>
    <message>
        <source>Run(F9)</source>
        <translation>运行(F9)</translation>
    </message>
    <message>
        <source>Set/Clear &amp;Breakpoint</source>
        <translation>设置(取消)断点</translation>
    </message>
    <message>
        <source>Step</source>
        <translation>单步</translation>
    </message>
    <message>
        <source>Step(F8)</source>
        <translation>单步(F8)</translation>
    </message>
    <message>
        <source>The calls of functions; double-click one to list its variables</source>
        <translation>调用函数堆栈，双击可以显示函数的变量列表</translation>
    </message>
    <message>
        <source>Type:</source>
        <translation>变量类型:</translation>
    </message>
    <message>
        <source>User Functions</source>
        <translation>自定义函数</translation>
    </message>
    <message>
        <source>Variable Lookup</source>
        <translation>变量查询</translation>
    </message>
    <message>
        <source>Variables of the Function</source>
        <translation>函数内变量查询</translation>
    </message>
    <message>
        <source>View&amp;Log</source>
        <translation>查看运行日志</translation>
    </message>
    <message>
        <source>Corvane CTI Server</source>
        <comment>title</comment>
        <translation>Corvane语音系统 运行平台</translation>
    </message>
    <message>
        <source>Corvane CTI Server</source>
        <comment>tray</comment>
        <translation>Corvane语音平台</translation>
    </message>
</context>
</TS>
