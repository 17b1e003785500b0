<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>CSV Preview</name>
    <message>
        <source>OK</source>
        <translation>应用</translation>
    </message>
    <message>
        <source>CSV Preview</source>
        <translation>CSV 预览</translation>
    </message>
    <message>
        <source>Select CSV File</source>
        <translation>选择 CSV 文件</translation>
    </message>
    <message>
        <source>Preview CSV File</source>
        <translation>预览 CSV 文件</translation>
    </message>
    <message>
        <source>Search</source>
        <translation>搜索</translation>
    </message>
    <message>
        <source>Encoding</source>
        <translation>编码</translation>
    </message>
    <message>
        <source>Delimiter</source>
        <translation>分隔符</translation>
    </message>
    <message>
        <source>First N rows</source>
        <translation>前 N 行</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Comma</source>
        <translation>逗号</translation>
    </message>
    <message>
        <source>Semicolon</source>
        <translation>分号</translation>
    </message>
    <message>
        <source>Tab</source>
        <translation>制表符</translation>
    </message>
    <message>
        <source>Space</source>
        <translation>空格</translation>
    </message>
</context>
<context>
    <name>Login</name>
    <message>
        <source>EMAIL</source>
        <translation>邮箱</translation>
    </message>
    <message>
        <source>PASSWORD</source>
        <translation>密码</translation>
    </message>
    <message>
        <source>Login with:</source>
        <translation>社交登录：</translation>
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
    <name>MappingTool</name>
    <message>
        <source>Mapping Tool</source>
        <translation>映射工具</translation>
    </message>
    <message>
        <source>Column Dataset</source>
        <translation>列数据集</translation>
    </message>
    <message>
        <source>Mapping Area</source>
        <translation>映射区</translation>
    </message>
    <message>
        <source>Apply</source>
        <translation>应用</translation>
    </message>
    <message>
        <source>Return</source>
        <translation>返回</translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <source>The common word is on row {0}, outside the header band (rows {1} to {2}).</source>
        <translation>共同词位于第 {0} 行，在表头范围（第 {1} 至 {2} 行）之外。</translation>
    </message>
    <message>
        <source>The common word &quot;{0}&quot; stands on more than one row of the header band (rows {1}).</source>
        <translation>共同词“{0}”出现在表头范围内的多行中（第 {1} 行）。</translation>
    </message>
    <message>
        <source>The common word &quot;{0}&quot; was not found in the preview.</source>
        <translation>在预览中未找到共同词“{0}”。</translation>
    </message>
    <message>
        <source>Cannot write {0}: {1}</source>
        <translation>无法写入 {0}：{1}</translation>
    </message>
    <message>
        <source>Save cancelled.</source>
        <translation>已取消保存。</translation>
    </message>
    <message>
        <source>The file could not be read.</source>
        <translation>无法读取该文件。</translation>
    </message>
    <message>
        <source>Discard the loaded files, the header band and the columns chosen so far?</source>
        <translation>要放弃已加载的文件、表头范围和已选择的列吗？</translation>
    </message>
    <message>
        <source>Available after Render Columns.</source>
        <translation>提取列名后可用。</translation>
    </message>
    <message>
        <source>Available once the output file is saved.</source>
        <translation>输出文件保存后可用。</translation>
    </message>
    <message>
        <source>Column Overview</source>
        <translation>列概览</translation>
    </message>
    <message>
        <source>Which table holds which column name, and which names probably mean the same</source>
        <translation>查看每个列名在哪些表中出现，以及哪些列名可能指同一列</translation>
    </message>
    <message>
        <source>Render the columns first to see which table holds which column.</source>
        <translation>请先提取列名，再查看各表包含哪些列。</translation>
    </message>
    <message>
        <source>These names are no longer in the mapping tool; the Column Overview shows the current ones.</source>
        <translation>映射工具中已没有这些列名；列概览现显示当前的列名。</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>名称</translation>
    </message>
    <message>
        <source>Tables</source>
        <translation>表格数</translation>
    </message>
    <message>
        <source>{0} of {1} tables hold this name.</source>
        <translation>{1} 个表格中有 {0} 个包含此名称。</translation>
    </message>
    <message>
        <source>Show tables instead of files</source>
        <translation>按表格显示（而非按文件）</translation>
    </message>
    <message>
        <source>Only names missing somewhere</source>
        <translation>仅显示有缺失的名称</translation>
    </message>
    <message>
        <source>Export CSV…</source>
        <translation>导出 CSV…</translation>
    </message>
    <message>
        <source>Level {0}: {1} names in {2} tables of {3} files; {4} names are in every table.</source>
        <translation>第 {0} 级：{3} 个文件的 {2} 个表格中共有 {1} 个名称；{4} 个名称出现在每个表格中。</translation>
    </message>
    <message>
        <source>Map together</source>
        <translation>合并映射</translation>
    </message>
    <message>
        <source>No similar names found.</source>
        <translation>未发现相似的名称。</translation>
    </message>
    <message>
        <source>Similar names (probably the same column):</source>
        <translation>相似的名称（可能是同一列）：</translation>
    </message>
    <message>
        <source>Export the column overview</source>
        <translation>导出列概览</translation>
    </message>
    <message>
        <source>CSV Files (*.csv)</source>
        <translation>CSV 文件 (*.csv)</translation>
    </message>
    <message>
        <source>Export failed</source>
        <translation>导出失败</translation>
    </message>
    <message>
        <source>Cannot write {0}: {1}</source>
        <translation>无法写入 {0}：{1}</translation>
    </message>
    <message>
        <source>Store numbers held as text as numbers</source>
        <translation>将以文本保存的数字存储为数字</translation>
    </message>
    <message>
        <source>In a saved workbook, a column whose texts all read as numbers (such as &quot;10&quot; from a CSV file) stores them as numbers, so sums and pivot tables count them. Identifiers such as &quot;00123&quot; stay text. CSV files are written as read.</source>
        <translation>在保存的工作簿中，若某列的文本都可读作数字（例如来自 CSV 文件的“10”），则将其存储为数字，以便求和与数据透视表能计入这些行。“00123”之类的编号仍保持为文本。CSV 文件按读取的内容写出。</translation>
    </message>
    <message>
        <source>Please commit the changes in mapping tool.</source>
        <translation>请先在映射工具中提交更改。</translation>
    </message>
    <message>
        <source>Loading {0}...</source>
        <translation>正在加载 {0}...</translation>
    </message>
    <message>
        <source>Loaded {0} first {1} rows...</source>
        <translation>已加载 {0} 前 {1} 行...</translation>
    </message>
    <message>
        <source>Error loading {0}...</source>
        <translation>加载 {0} 出错...</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>错误</translation>
    </message>
    <message>
        <source>Reloaded </source>
        <translation>已重新加载 </translation>
    </message>
    <message>
        <source>{0} could not be read again and is now empty. The activity log has the details.</source>
        <translation>{0} 无法重新读取，现为空表。详情见活动日志。</translation>
    </message>
    <message>
        <source>CONNECT TO {0}</source>
        <translation>连接到 {0}</translation>
    </message>
    <message>
        <source>&lt;a href=&quot;{0}/reset_password&quot; style=&quot;text-decoration: none;&quot;&gt;Forgot your password?&lt;a&gt;</source>
        <translation>&lt;a href=&quot;{0}/reset_password&quot; style=&quot;text-decoration: none;&quot;&gt;忘记密码？&lt;a&gt;</translation>
    </message>
    <message>
        <source>Need an account? &lt;a href=&quot;{0}/register&quot; style=&quot;text-decoration: none;&quot;&gt;Register&lt;a&gt;</source>
        <translation>还没有账户？&lt;a href=&quot;{0}/register&quot; style=&quot;text-decoration: none;&quot;&gt;注册&lt;a&gt;</translation>
    </message>
    <message>
        <source>EMAIL</source>
        <translation>邮箱</translation>
    </message>
    <message>
        <source>PASSWORD</source>
        <translation>密码</translation>
    </message>
    <message>
        <source>EMAIL - &lt;span style=&quot;color: red; font-style: italic;&quot;&gt;This field is required&lt;/span&gt;</source>
        <translation>邮箱 - &lt;span style=&quot;color: red; font-style: italic;&quot;&gt;此项为必填项&lt;/span&gt;</translation>
    </message>
    <message>
        <source>PASSWORD - &lt;span style=&quot;color: red; font-style: italic;&quot;&gt;This field is required&lt;/span&gt;</source>
        <translation>密码 - &lt;span style=&quot;color: red; font-style: italic;&quot;&gt;此项为必填项&lt;/span&gt;</translation>
    </message>
    <message>
        <source>EMAIL - &lt;span style=&quot;color: red; font-style: italic;&quot;&gt;User not found&lt;/span&gt;</source>
        <translation>邮箱 - &lt;span style=&quot;color: red; font-style: italic;&quot;&gt;用户不存在&lt;/span&gt;</translation>
    </message>
    <message>
        <source>PASSWORD - &lt;span style=&quot;color: red; font-style: italic;&quot;&gt;Wrong password&lt;/span&gt;</source>
        <translation>密码 - &lt;span style=&quot;color: red; font-style: italic;&quot;&gt;密码错误&lt;/span&gt;</translation>
    </message>
    <message>
        <source>Email not verified, &lt;a href=&quot;{0}/account&quot; style=&quot;color: green;&quot;&gt;verify email&lt;/a&gt;</source>
        <translation>邮箱尚未验证，&lt;a href=&quot;{0}/account&quot; style=&quot;color: green;&quot;&gt;验证邮箱&lt;/a&gt;</translation>
    </message>
    <message>
        <source>Cannot retrieve data from server</source>
        <translation>无法从服务器获取数据</translation>
    </message>
    <message>
        <source>Complete authentication in browser... {0}s</source>
        <translation>请在浏览器中完成验证... {0}秒</translation>
    </message>
    <message>
        <source>Social Login</source>
        <translation>社交账号登录</translation>
    </message>
    <message>
        <source>WeChat</source>
        <translation>微信</translation>
    </message>
    <message>
        <source>LinkedIn</source>
        <translation>领英</translation>
    </message>
    <message>
        <source>Google</source>
        <translation>谷歌</translation>
    </message>
    <message>
        <source>Facebook</source>
        <translation>Facebook</translation>
    </message>
    <message>
        <source>Apple</source>
        <translation>苹果</translation>
    </message>
    <message>
        <source>Wechat login</source>
        <translation>微信登录</translation>
    </message>
    <message>
        <source>LinkedIn login</source>
        <translation>领英登录</translation>
    </message>
    <message>
        <source>Google login</source>
        <translation>谷歌登录</translation>
    </message>
    <message>
        <source>Facebook login</source>
        <translation>Facebook 登录</translation>
    </message>
    <message>
        <source>Apple login</source>
        <translation>苹果登录</translation>
    </message>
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
    <message>
        <source>Update</source>
        <translation>更新</translation>
    </message>
    <message>
        <source>Downloading new version {0}</source>
        <translation>正在下载新版本 {0}</translation>
    </message>
    <message>
        <source>Press install, and wait for around 10 seconds for the program to restart itself.</source>
        <translation>请点击安装，并等待约 10 秒，程序将自行重启。</translation>
    </message>
    <message>
        <source>There is error downloading new version, please retry.</source>
        <translation>下载新版本时出错，请重试。</translation>
    </message>
    <message>
        <source>The downloaded file does not match its published checksum, so it was not opened. Please retry.</source>
        <translation>下载的文件与发布的校验值不符，因此未被打开。请重试。</translation>
    </message>
    <message>
        <source>Update Available</source>
        <translation>有可用的更新</translation>
    </message>
    <message>
        <source>New version {number} is available.</source>
        <translation>新版本 {number} 已发布。</translation>
    </message>
    <message>
        <source>New version {number} is available. This update is mandatory. Please go to App Store to update {APP_NAME}.</source>
        <translation>新版本 {number} 已发布。此更新为强制更新，请前往应用商店更新 {APP_NAME}。</translation>
    </message>
    <message>
        <source>New version {number} is available. This update is optional.</source>
        <translation>新版本 {number} 已发布。此更新为可选更新。</translation>
    </message>
    <message>
        <source>Later</source>
        <translation>稍后</translation>
    </message>
    <message>
        <source>Search</source>
        <translation>搜索</translation>
    </message>
    <message>
        <source>Copy</source>
        <translation>复制</translation>
    </message>
    <message>
        <source>Select All</source>
        <translation>全选</translation>
    </message>
    <message>
        <source>Deselect All</source>
        <translation>取消全选</translation>
    </message>
    <message>
        <source>Show Different Levels</source>
        <translation>显示不同层级</translation>
    </message>
    <message>
        <source>Level-{0}</source>
        <translation>层级-{0}</translation>
    </message>
    <message>
        <source>Export Settings</source>
        <translation>导出设置</translation>
    </message>
    <message>
        <source>Import Settings</source>
        <translation>导入设置</translation>
    </message>
    <message>
        <source>Deselect Files</source>
        <translation>取消关联文件</translation>
    </message>
    <message>
        <source>CSV Preview</source>
        <translation>CSV 预览</translation>
    </message>
    <message>
        <source>This sheet is dis-associated with some file(s)</source>
        <translation>此表单已与部分文件取消关联</translation>
    </message>
    <message>
        <source>This sheet is dis-associated with all file(s)</source>
        <translation>此表单已与所有文件取消关联</translation>
    </message>
    <message>
        <source>Select the sheet to combine</source>
        <translation>选择要合并的表单</translation>
    </message>
    <message>
        <source>Deselect file to dissociate with sheet</source>
        <translation>取消选择文件以解除与表单的关联</translation>
    </message>
    <message>
        <source>Common Word...</source>
        <translation>共同词...</translation>
    </message>
    <message>
        <source>Common Word is Set</source>
        <translation>共同词已设置</translation>
    </message>
    <message>
        <source>Suggest</source>
        <translation>建议</translation>
    </message>
    <message>
        <source>Find the header band and the common word in the chosen sheets</source>
        <translation>在所选工作表中查找表头范围和共同词</translation>
    </message>
    <message>
        <source>Select a file and a sheet before asking for a suggestion.</source>
        <translation>请先选择文件和工作表，再获取建议。</translation>
    </message>
    <message>
        <source>Looking for the header band and the common word...</source>
        <translation>正在查找表头范围和共同词...</translation>
    </message>
    <message>
        <source>No convincing header band was found on the shown sheet.</source>
        <translation>在当前显示的工作表中未找到可信的表头范围。</translation>
    </message>
    <message>
        <source>No convincing header band and common word were found.</source>
        <translation>未找到可信的表头范围和共同词。</translation>
    </message>
    <message>
        <source>Suggested the common word {0} on header rows {1} to {2}: it explains {3} of {4} sheets and {5} tables.</source>
        <translation>建议共同词 {0}，表头为第 {1} 至 {2} 行：可解释 {4} 个工作表中的 {3} 个及 {5} 个表格。</translation>
    </message>
    <message>
        <source>{0} and {1}</source>
        <translation>{0}和{1}</translation>
    </message>
    <message>
        <source>{0} left out: no table.</source>
        <translation>已排除 {0}：没有表格。</translation>
    </message>
    <message>
        <source>{0} left out: no common word.</source>
        <translation>已排除 {0}：没有共同词。</translation>
    </message>
    <message>
        <source>Sheets looked at: {0}. None holds a row of names above rows of data.</source>
        <translation>已查看的工作表：{0}。没有一个在数据行上方有列名行。</translation>
    </message>
    <message>
        <source>It explains {0} of {1} sheets and {2} tables.</source>
        <translation>可解释 {1} 个工作表中的 {0} 个及 {2} 个表格。</translation>
    </message>
    <message>
        <source>Runner-up: {0} ({1} sheets, {2} tables).</source>
        <translation>次优：{0}（{1} 个工作表，{2} 个表格）。</translation>
    </message>
    <message>
        <source>The suggestion failed.</source>
        <translation>建议失败。</translation>
    </message>
    <message>
        <source>Not vertically unique.</source>
        <translation>纵向不唯一。</translation>
    </message>
    <message>
        <source>Must be within header.</source>
        <translation>必须位于表头内。</translation>
    </message>
    <message>
        <source>Set Header Start</source>
        <translation>设为表头起始行</translation>
    </message>
    <message>
        <source>Set Header End</source>
        <translation>设为表头结束行</translation>
    </message>
    <message>
        <source>Set Common Word</source>
        <translation>设为共同词</translation>
    </message>
    <message>
        <source>Add Common Word</source>
        <translation>添加共同词</translation>
    </message>
    <message>
        <source>Select Directory</source>
        <translation>选择文件夹</translation>
    </message>
    <message>
        <source>Select Files</source>
        <translation>选择文件</translation>
    </message>
    <message>
        <source>Comma</source>
        <translation>逗号</translation>
    </message>
    <message>
        <source>Loaded {0}... ({1}/{2}).</source>
        <translation>已加载 {0}... ({1}/{2})。</translation>
    </message>
    <message>
        <source>{0} corrupt file(s);
{1} good files.</source>
        <translation>{0} 个损坏文件；
{1} 个正常文件。</translation>
    </message>
    <message>
        <source>Total {0} good files</source>
        <translation>共 {0} 个正常文件</translation>
    </message>
    <message>
        <source>Loaded files ({0}/{1}) done! {2}</source>
        <translation>文件加载完成 ({0}/{1})！{2}</translation>
    </message>
    <message>
        <source>Loading files failed.</source>
        <translation>文件加载失败。</translation>
    </message>
    <message>
        <source>Some paths were not imported.</source>
        <translation>部分路径未导入。</translation>
    </message>
    <message>
        <source>Nothing to import.</source>
        <translation>没有可导入的文件。</translation>
    </message>
    <message>
        <source>The folders hold no spreadsheet files (.xlsx .xls .xlsm .xlsb .csv).</source>
        <translation>这些文件夹中没有表格文件 (.xlsx .xls .xlsm .xlsb .csv)。</translation>
    </message>
    <message>
        <source>Not found, or not a spreadsheet file (.xlsx .xls .xlsm .xlsb .csv):
{0}</source>
        <translation>未找到，或不是表格文件 (.xlsx .xls .xlsm .xlsb .csv)：
{0}</translation>
    </message>
    <message>
        <source>Warning!</source>
        <translation>警告！</translation>
    </message>
    <message>
        <source>Select a keyword/file/sheet before renderring columns.</source>
        <translation>提取列名前请先选择共同词/文件/表单。</translation>
    </message>
    <message>
        <source>Renderring columns in progress</source>
        <translation>正在提取列名</translation>
    </message>
    <message>
        <source>Renderring {0}... ({1}/{2}).</source>
        <translation>正在提取 {0}... ({1}/{2})。</translation>
    </message>
    <message>
        <source>Renderring column names done! It took {0}</source>
        <translation>列名提取完成！{0}</translation>
    </message>
    <message>
        <source>Render failed!</source>
        <translation>提取失败！</translation>
    </message>
    <message>
        <source>Make sure to select the correct file/sheet/keyword!</source>
        <translation>请确认所选的文件/表单/共同词正确！</translation>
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
        <source>Mapping Tool*</source>
        <translation>映射工具*</translation>
    </message>
    <message>
        <source>No change to be commited.</source>
        <translation>没有待提交的更改。</translation>
    </message>
    <message>
        <source>Changes to be commited.</source>
        <translation>有待提交的更改。</translation>
    </message>
    <message>
        <source>Select columns before combining.</source>
        <translation>合并前请先选择列。</translation>
    </message>
    <message>
        <source>Combining {0}... ({1}/{2}).</source>
        <translation>正在合并 {0}... ({1}/{2})。</translation>
    </message>
    <message>
        <source>Combining tables is finished! {0} Generating the output file</source>
        <translation>表格合并完成！{0} 正在生成输出文件</translation>
    </message>
    <message>
        <source>Select destination folder and file name</source>
        <translation>选择目标文件夹和文件名</translation>
    </message>
    <message>
        <source>Generating the output file...</source>
        <translation>正在生成输出文件...</translation>
    </message>
    <message>
        <source>Parquet (*.parquet)</source>
        <translation>Parquet 列式数据文件 (*.parquet)</translation>
    </message>
    <message>
        <source>Saving aborted.</source>
        <translation>已取消保存。</translation>
    </message>
    <message>
        <source>{0} is one of the input files. Choose another name or folder.</source>
        <translation>{0} 是输入文件之一。请选择其他文件名或文件夹。</translation>
    </message>
    <message>
        <source>Combining failed!</source>
        <translation>合并失败！</translation>
    </message>
    <message>
        <source>Output file is generated! {0}</source>
        <translation>输出文件已生成！{0}</translation>
    </message>
    <message>
        <source>Success! File Path: {0}</source>
        <translation>成功！文件路径：{0}</translation>
    </message>
    <message>
        <source>Generating file failed!</source>
        <translation>生成文件失败！</translation>
    </message>
    <message>
        <source>Duplicated Cells are not allowed in the same row!</source>
        <translation>同一行中不允许出现重复的单元格！</translation>
    </message>
    <message>
        <source> has already existed on 
 </source>
        <translation> 已存在于
 </translation>
    </message>
    <message>
        <source> is not assigned on 
 </source>
        <translation> 未能分配到
 </translation>
    </message>
    <message>
        <source>Column Level - {0}</source>
        <translation>列层级 - {0}</translation>
    </message>
    <message>
        <source>Toggle the tables for combination</source>
        <translation>选择参与合并的表格</translation>
    </message>
    <message>
        <source>Origin</source>
        <translation>原始</translation>
    </message>
    <message>
        <source>Original Column</source>
        <translation>原始列名</translation>
    </message>
    <message>
        <source>Press &quot;Ctrl + D&quot; to select the duplicated cells.</source>
        <translation>按 &quot;Ctrl + D&quot; 选中相同的单元格。</translation>
    </message>
    <message>
        <source>File|Sheet|Table</source>
        <translation>文件|表单|表格</translation>
    </message>
    <message>
        <source>Left Toolbar</source>
        <translation>左侧工具栏</translation>
    </message>
    <message>
        <source>Right Toolbar</source>
        <translation>右侧工具栏</translation>
    </message>
    <message>
        <source>Peg</source>
        <translation>映射</translation>
    </message>
    <message>
        <source>Peg to mapping area</source>
        <translation>映射到映射区</translation>
    </message>
    <message>
        <source>Rename</source>
        <translation>重命名</translation>
    </message>
    <message>
        <source>Rename the column name</source>
        <translation>重命名列名</translation>
    </message>
    <message>
        <source>View original value</source>
        <translation>查看原始值</translation>
    </message>
    <message>
        <source>Raw</source>
        <translation>原表</translation>
    </message>
    <message>
        <source>View the raw sheet</source>
        <translation>查看原始表单</translation>
    </message>
    <message>
        <source>Manage Tables</source>
        <translation>管理表格</translation>
    </message>
    <message>
        <source>Manage targeted tables &quot;Ctrl + T&quot;</source>
        <translation>管理目标表格 &quot;Ctrl + T&quot;</translation>
    </message>
    <message>
        <source>Manage targeted tables</source>
        <translation>管理目标表格</translation>
    </message>
    <message>
        <source>ChatGPT</source>
        <translation>ChatGPT</translation>
    </message>
    <message>
        <source>Unpeg</source>
        <translation>取消映射</translation>
    </message>
    <message>
        <source>Unpeg the column name</source>
        <translation>取消该列的映射</translation>
    </message>
    <message>
        <source>Remove</source>
        <translation>删除</translation>
    </message>
    <message>
        <source>Remove the column</source>
        <translation>删除该列</translation>
    </message>
    <message>
        <source>Peg to Mapping</source>
        <translation>映射到映射区</translation>
    </message>
    <message>
        <source>View Origin</source>
        <translation>查看原始列名</translation>
    </message>
    <message>
        <source>View Raw Sheet</source>
        <translation>查看原始表单</translation>
    </message>
    <message>
        <source>Remove Column</source>
        <translation>删除列</translation>
    </message>
    <message>
        <source>Select destination folder and set the file name</source>
        <translation>选择目标文件夹并设置文件名</translation>
    </message>
    <message>
        <source>Select the settings JSON file.</source>
        <translation>选择设置 JSON 文件。</translation>
    </message>
    <message>
        <source>Password Required</source>
        <translation>需要密码</translation>
    </message>
    <message>
        <source>These files are protected by a password. Enter the password of each file to open it; a file left without a password is not read.</source>
        <translation>以下文件受密码保护。请输入每个文件的密码以打开它；未输入密码的文件将不会被读取。</translation>
    </message>
    <message>
        <source>Wrong password</source>
        <translation>密码错误</translation>
    </message>
    <message>
        <source>Password required</source>
        <translation>需要密码</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>密码</translation>
    </message>
    <message>
        <source>Use this password for all</source>
        <translation>所有文件使用此密码</translation>
    </message>
    <message>
        <source>Skip</source>
        <translation>跳过</translation>
    </message>
    <message>
        <source>Opening {0} password-protected file(s)...</source>
        <translation>正在打开 {0} 个受密码保护的文件...</translation>
    </message>
    <message>
        <source>Opened {0} of {1} password-protected file(s).</source>
        <translation>已打开 {1} 个受密码保护的文件中的 {0} 个。</translation>
    </message>
    <message>
        <source>Chosen columns missing ({0}):</source>
        <translation>缺少的已选列（{0}）：</translation>
    </message>
    <message>
        <source>Chosen sheet names no file has any more ({0}):</source>
        <translation>已无任何文件包含的已选工作表名（{0}）：</translation>
    </message>
    <message>
        <source>Files gone ({0}):</source>
        <translation>已不存在的文件（{0}）：</translation>
    </message>
    <message>
        <source>Files the recipe does not use ({0}, not combined):</source>
        <translation>配方未使用的文件（{0}，未合并）：</translation>
    </message>
    <message>
        <source>Mapped names kept as detected, as they would stand twice in their table ({0}):</source>
        <translation>因会在同一表格中重复而保留原识别名称的映射名（{0}）：</translation>
    </message>
    <message>
        <source>New columns ({0}, chosen):</source>
        <translation>新列（{0}，已选）：</translation>
    </message>
    <message>
        <source>New columns ({0}, not chosen):</source>
        <translation>新列（{0}，未选）：</translation>
    </message>
    <message>
        <source>New files ({0}, combined):</source>
        <translation>新文件（{0}，已合并）：</translation>
    </message>
    <message>
        <source>New tables ({0}, included):</source>
        <translation>新表格（{0}，已包含）：</translation>
    </message>
    <message>
        <source>No loaded file has any of the recipe&apos;s sheets.</source>
        <translation>已加载的文件中没有配方中的任何工作表。</translation>
    </message>
    <message>
        <source>No table was found.</source>
        <translation>未找到任何表格。</translation>
    </message>
    <message>
        <source>None of the recipe&apos;s files could be read.</source>
        <translation>配方中的文件均无法读取。</translation>
    </message>
    <message>
        <source>None of the recipe&apos;s files is in {0}.</source>
        <translation>{0} 中没有配方中的任何文件。</translation>
    </message>
    <message>
        <source>Nothing changed since the recipe was saved. Press Start to combine.</source>
        <translation>自配方保存以来没有任何变化。请按“开始”进行合并。</translation>
    </message>
    <message>
        <source>Open Recipe failed!</source>
        <translation>打开配方失败！</translation>
    </message>
    <message>
        <source>Open Recipe</source>
        <translation>打开配方</translation>
    </message>
    <message>
        <source>Open Recipe…</source>
        <translation>打开配方…</translation>
    </message>
    <message>
        <source>Recipe applied with changes. Press Start to combine.</source>
        <translation>配方已应用，但有变化。请按“开始”进行合并。</translation>
    </message>
    <message>
        <source>Recipe applied. Press Start to combine.</source>
        <translation>配方已应用。请按“开始”进行合并。</translation>
    </message>
    <message>
        <source>Recipe saved: {0}</source>
        <translation>配方已保存：{0}</translation>
    </message>
    <message>
        <source>Recipe</source>
        <translation>配方</translation>
    </message>
    <message>
        <source>Render the columns before saving a recipe.</source>
        <translation>保存配方前请先提取列名。</translation>
    </message>
    <message>
        <source>Save Recipe</source>
        <translation>保存配方</translation>
    </message>
    <message>
        <source>Save Recipe…</source>
        <translation>保存配方…</translation>
    </message>
    <message>
        <source>Saving the recipe aborted.</source>
        <translation>已取消保存配方。</translation>
    </message>
    <message>
        <source>Saving the recipe failed!</source>
        <translation>保存配方失败！</translation>
    </message>
    <message>
        <source>Select the folder to combine</source>
        <translation>选择要合并的文件夹</translation>
    </message>
    <message>
        <source>Sheets without the common word ({0}):</source>
        <translation>没有共同词的工作表（{0}）：</translation>
    </message>
    <message>
        <source>Some chosen columns are missing. Check the changes below, then press Start.</source>
        <translation>部分已选列缺失。请检查以下变化，然后按“开始”。</translation>
    </message>
    <message>
        <source>Tables whose address no longer exists ({0}):</source>
        <translation>地址已不存在的表格（{0}）：</translation>
    </message>
    <message>
        <source>The folder could not be loaded.</source>
        <translation>无法加载该文件夹。</translation>
    </message>
    <message>
        <source>The recipe could not be applied fully.</source>
        <translation>配方未能完全应用。</translation>
    </message>
    <message>
        <source>The recipe could not be applied.</source>
        <translation>无法应用配方。</translation>
    </message>
    <message>
        <source>The recipe was applied. Check the changes below, then press Start.</source>
        <translation>配方已应用。请检查以下变化，然后按“开始”。</translation>
    </message>
    <message>
        <source>The tables could not be found.</source>
        <translation>无法找到表格。</translation>
    </message>
    <message>
        <source>… and {0} more lines (see the details).</source>
        <translation>……另有 {0} 行（见详细信息）。</translation>
    </message>
</context>
<context>
    <name>PegPage</name>
    <message>
        <source>Peg</source>
        <translation>映射</translation>
    </message>
    <message>
        <source>1. Peg to Existing Mapping Column (OR)</source>
        <translation>1. 映射到已有的映射列（或）</translation>
    </message>
    <message>
        <source>2. Create a New Mapping Column</source>
        <translation>2. 新建映射列</translation>
    </message>
    <message>
        <source>Column Level</source>
        <translation>列层级</translation>
    </message>
    <message>
        <source>Apply</source>
        <translation>应用</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
</context>
<context>
    <name>RenamePage</name>
    <message>
        <source>Rename</source>
        <translation>重命名</translation>
    </message>
    <message>
        <source>Column Level</source>
        <translation>列层级</translation>
    </message>
    <message>
        <source>Apply</source>
        <translation>应用</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
</context>
<context>
    <name>UpdateWindow</name>
    <message>
        <source>Install</source>
        <translation>安装</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>重试</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
</context>
<context>
    <name>ChatgptDialog</name>
    <message>
        <source>ChatGPT Mapping</source>
        <translation>ChatGPT 映射</translation>
    </message>
</context>
<context>
    <name>mapping_tool</name>
    <message>
        <source>ChatGPT Mapping</source>
        <translation>ChatGPT 映射</translation>
    </message>
    <message>
        <source>Apply</source>
        <translation>应用</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>重试</translation>
    </message>
    <message>
        <source>Making request to ChatGPT...</source>
        <translation>正在请求 ChatGPT...</translation>
    </message>
    <message>
        <source>Retrived data from ChatGPT</source>
        <translation>已从 ChatGPT 获取数据</translation>
    </message>
    <message>
        <source>Error: </source>
        <translation>错误：</translation>
    </message>
    <message>
        <source>Original Columns</source>
        <translation>原始列</translation>
    </message>
    <message>
        <source>ChatGPT Generated Columns</source>
        <translation>ChatGPT 生成的列</translation>
    </message>
</context>
</TS>
