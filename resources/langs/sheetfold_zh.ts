<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>CSV Preview</name>
    <message>
        <source>OK</source>
        <translation>应用</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Account Settings</source>
        <translation>账户设置</translation>
    </message>
    <message>
        <source>Log Out</source>
        <translation>退出登录</translation>
    </message>
    <message>
        <source>English</source>
        <translation>English</translation>
    </message>
    <message>
        <source>Chinese</source>
        <translation>Chinese</translation>
    </message>
    <message>
        <source>Japanese</source>
        <translation>Japanese</translation>
    </message>
    <message>
        <source>Getting Started Guide</source>
        <translation>入门指南</translation>
    </message>
    <message>
        <source>Need Help</source>
        <translation>需要帮助</translation>
    </message>
    <message>
        <source>Release Notes</source>
        <translation>版本说明</translation>
    </message>
    <message>
        <source>Activity Log</source>
        <translation>活动日志</translation>
    </message>
    <message>
        <source>Select Files</source>
        <translation>选择文件</translation>
    </message>
    <message>
        <source>Select Sheets</source>
        <translation>选择表单</translation>
    </message>
    <message>
        <source>Set Table Header</source>
        <translation>设置表头</translation>
    </message>
    <message>
        <source>Start Row</source>
        <translation>起始行</translation>
    </message>
    <message>
        <source>End Row</source>
        <translation>结束行</translation>
    </message>
    <message>
        <source>Shared Columns</source>
        <translation>共有列</translation>
    </message>
    <message>
        <source>Other Columns</source>
        <translation>其他列</translation>
    </message>
    <message>
        <source>Missing common word</source>
        <translation>缺少共同词</translation>
    </message>
    <message>
        <source>Output</source>
        <translation>输出</translation>
    </message>
    <message>
        <source>Output file path</source>
        <translation>输出文件路径</translation>
    </message>
    <message>
        <source>Options</source>
        <translation>选项</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>语言</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>帮助</translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <source>OK</source>
        <translation>好的</translation>
    </message>
    <message>
        <source>Display Language has been changed to {0}</source>
        <translation>程序显示语言已更改为{0}</translation>
    </message>
    <message>
        <source>Restart application to take effect!</source>
        <translation>需重启程序生效！</translation>
    </message>
    <message>
        <source>It took {0} hours {1} minutes {2} seconds.</source>
        <translation>耗时 {0} 时 {1} 分{2} 秒.</translation>
    </message>
    <message>
        <source>Summary
File(s): {0}
Sheet(s): {1}
Table(s): {2}</source>
        <translation>小结
文件: {0}
表单: {1}
表格: {2}</translation>
    </message>
    <message>
        <source>Activity Log</source>
        <translation>活动日志</translation>
    </message>
    <message>
        <source>Import Data</source>
        <translation>导入数据</translation>
    </message>
    <message>
        <source>Files (*.xlsx *.xls *xlsm *xlsb *.csv)</source>
        <translation>文件 (*.xlsx *.xls *xlsm *xlsb *.csv)</translation>
    </message>
    <message>
        <source>Open File Folder</source>
        <translation>打开文件夹</translation>
    </message>
    <message>
        <source>Open Files</source>
        <translation>打开文件</translation>
    </message>
    <message>
        <source>Render Columns</source>
        <translation>提取列名</translation>
    </message>
    <message>
        <source>Extract column names</source>
        <translation>提取各表格的列名</translation>
    </message>
    <message>
        <source>Mapping Tool</source>
        <translation>映射工具</translation>
    </message>
    <message>
        <source>ChatGPT Mapping</source>
        <translation>ChatGPT 映射</translation>
    </message>
    <message>
        <source>Start</source>
        <translation>开始</translation>
    </message>
    <message>
        <source>Append the tables with selected columns</source>
        <translation>按所选列合并表格</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>打开</translation>
    </message>
    <message>
        <source>Open result file</source>
        <translation>打开结果文件</translation>
    </message>
    <message>
        <source>Reset</source>
        <translation>重置</translation>
    </message>
    <message>
        <source>Reset app</source>
        <translation>重置程序</translation>
    </message>
</context>
</TS>
