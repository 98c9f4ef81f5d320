<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1">
<context>
    <name>ApiRequest</name>
    <message>
        <source>the server answered HTTP %1</source>
        <translation>服务器应答 HTTP %1</translation>
    </message>
</context>
<context>
    <name>DownloadDialog</name>
    <message>
        <source>%v/%m</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>All Files Have Been Downloaded</source>
        <translation>所有文件已经下载完毕</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Current:</source>
        <translation>当前包:</translation>
    </message>
    <message>
        <source>Download Files</source>
        <translation>下载文件</translation>
    </message>
    <message>
        <source>Finished Download</source>
        <translation>下载完成</translation>
    </message>
    <message>
        <source>N/A</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Total:</source>
        <translation>全部:</translation>
    </message>
    <message>
        <source>failed to verify token</source>
        <translation>许可文件验证失败</translation>
    </message>
    <message>
        <source>Incomplete Download</source>
        <translation>下载未完成</translation>
    </message>
    <message>
        <source>%1 file(s) could not be installed</source>
        <translation>%1 个文件未能安装</translation>
    </message>
    <message>
        <source>the download was cancelled</source>
        <translation>下载已取消</translation>
    </message>
    <message>
        <source>the download did not reach it</source>
        <translation>下载未进行到此文件</translation>
    </message>
    <message>
        <source>invalid token, may be expired, import a valid token and try agian</source>
        <translation>你的许可文件已经失效，请导入一个有效的许可文件后重试</translation>
    </message>
</context>
<context>
    <name>DownloadPlanning</name>
    <message>
        <source>%1 %2 is not installed: it would put another file at %3, where %4 %5 keeps its own</source>
        <translation>%1 %2 未安装:它会在 %3 放入另一个文件,而 %4 %5 在那里保存着自己的文件</translation>
    </message>
    <message>
        <source>Another copy of the program is installing into %1: nothing was changed. Try again when it has finished.</source>
        <translation>程序的另一个副本正在向 %1 安装:没有做任何更改。请在它完成后重试。</translation>
    </message>
    <message>
        <source>%1 is not a regular file: nothing is installed into %2 while it is there</source>
        <translation>%1 不是普通文件:它存在期间不会向 %2 安装任何内容</translation>
    </message>
    <message>
        <source>The local database %1 cannot be read: %2. Nothing was changed.</source>
        <translation>无法读取本地数据库 %1:%2。没有做任何更改。</translation>
    </message>
</context>
<context>
    <name>DownloadManager</name>
    <message>
        <source>Do you want to kill process and retry ?</source>
        <translation>是否关闭进程并重试？</translation>
    </message>
    <message>
        <source>Do you want to retry?</source>
        <translation>你希望重新下载吗?</translation>
    </message>
    <message>
        <source>Failed to create directories</source>
        <translation>创建文件夹失败</translation>
    </message>
    <message>
        <source>Failed to move file</source>
        <translation>移动文件失败</translation>
    </message>
    <message>
        <source>Failed to remove file</source>
        <translation>文件删除失败</translation>
    </message>
    <message>
        <source>Some file failed to download.</source>
        <translation>某些文件下载失败.</translation>
    </message>
    <message>
        <source>The app may be running, do you want to kill process and retry ?</source>
        <translation>程序可能正在运行，你是否希望关闭进程并重试？</translation>
    </message>
    <message>
        <source>faile to move file %1</source>
        <translation>移动文件失败: %1</translation>
    </message>
    <message>
        <source>failed to create directory %1</source>
        <translation>创建文件夹失败 %1</translation>
    </message>
    <message>
        <source>failed to remove file %1</source>
        <translation>删除文件 %1 失败</translation>
    </message>
    <message>
        <source>failed to create temporary file for %1</source>
        <translation>创建临时文件失败 %1</translation>
    </message>
    <message>
        <source>path refused</source>
        <translation>路径被拒绝</translation>
    </message>
    <message>
        <source>a folder is in the way</source>
        <translation>目标位置是一个文件夹</translation>
    </message>
    <message>
        <source>cannot create the folder</source>
        <translation>无法创建文件夹</translation>
    </message>
    <message>
        <source>cannot write to the folder</source>
        <translation>无法写入文件夹</translation>
    </message>
    <message>
        <source>the file is read-only</source>
        <translation>文件为只读</translation>
    </message>
    <message>
        <source>the file arrived in a content coding it was not asked for</source>
        <translation>文件以未请求的内容编码送达</translation>
    </message>
    <message>
        <source>no space left on the disk</source>
        <translation>磁盘空间不足</translation>
    </message>
    <message>
        <source>cannot write the file</source>
        <translation>无法写入文件</translation>
    </message>
    <message>
        <source>the file is in use</source>
        <translation>文件正在使用中</translation>
    </message>
    <message>
        <source>cannot replace the file</source>
        <translation>无法替换文件</translation>
    </message>
    <message>
        <source>the content is longer than it declared</source>
        <translation>内容比它声明的长度更长</translation>
    </message>
    <message>
        <source>the server answered HTTP %1</source>
        <translation>服务器应答 HTTP %1</translation>
    </message>
    <message>
        <source>no data arrived in time</source>
        <translation>在限定时间内没有收到数据</translation>
    </message>
    <message>
        <source>checksum mismatch</source>
        <translation>校验和不匹配</translation>
    </message>
    <message>
        <source>the content is incomplete or damaged</source>
        <translation>内容不完整或已损坏</translation>
    </message>
    <message>
        <source>%1: %2</source>
        <translation>%1: %2</translation>
    </message>
    <message>
        <source>Download Failed</source>
        <translation>下载失败</translation>
    </message>
    <message>
        <source>%1 (process %2)</source>
        <translation>%1（进程 %2）</translation>
    </message>
    <message>
        <source>Programs holding %1:
%2</source>
        <translation>占用 %1 的程序：
%2</translation>
    </message>
</context>
<context>
    <name>FetchListDialog</name>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Fetch Package List</source>
        <translation>正在获取包列表</translation>
    </message>
    <message>
        <source>FetchList:</source>
        <translation>列表进度:</translation>
    </message>
</context>
<context>
    <name>FetchListManager</name>
    <message>
        <source>This catalogue has serial %1; serial %2 was accepted before.</source>
        <translation>此软件包列表的序号为 %1；之前已接受过序号 %2。</translation>
    </message>
    <message>
        <source>invalid format</source>
        <translation>描述文件格式错误</translation>
    </message>
    <message>
        <source>invalid token</source>
        <translation>无效的许可文件</translation>
    </message>
    <message>
        <source>invalid token, may expired</source>
        <translation>无效的许可文件</translation>
    </message>
    <message>
        <source>network error</source>
        <translation>网络错误</translation>
    </message>
    <message>
        <source>server reply code none-zero</source>
        <translation>服务器返回了非零值</translation>
    </message>
    <message>
        <source>the catalogue is not signed</source>
        <translation>软件包列表没有签名</translation>
    </message>
    <message>
        <source>the catalogue is older than one accepted before</source>
        <translation>软件包列表比之前接受过的更旧</translation>
    </message>
    <message>
        <source>the catalogue&apos;s signature is wrong: it was changed or signed with another key</source>
        <translation>软件包列表的签名不对：列表被改动过，或者是用另一个密钥签名的</translation>
    </message>
</context>
<context>
    <name>LocalFileVerifyDialog</name>
    <message>
        <source>Do you want to download from server?</source>
        <translation>你希望从服务器中重新下载这些文件吗？</translation>
    </message>
    <message>
        <source>File:</source>
        <translation>文件:</translation>
    </message>
    <message>
        <source>Package:</source>
        <translation>包:</translation>
    </message>
    <message>
        <source>Some files have been corrupted</source>
        <translation>一些文件已经被破坏了</translation>
    </message>
    <message>
        <source>Verify Done</source>
        <translation>校验完成</translation>
    </message>
    <message>
        <source>Verify Finished.</source>
        <translation>检验成功.</translation>
    </message>
    <message>
        <source>Verify Local Files</source>
        <translation>校验本地文件完整性</translation>
    </message>
    <message>
        <source>%1 file(s) could not be read; they are listed in the window.</source>
        <translation>%1 个文件无法读取，已在窗口中列出。</translation>
    </message>
    <message>
        <source>Some files are missing</source>
        <translation>一些文件缺失了</translation>
    </message>
    <message>
        <source>Some files are missing or have been corrupted</source>
        <translation>一些文件缺失或已经被破坏了</translation>
    </message>
    <message>
        <source>%1 file(s) checked, all intact.</source>
        <translation>已检查 %1 个文件，全部完好。</translation>
    </message>
    <message>
        <source>%1 file(s) are still missing or damaged</source>
        <translation>仍有 %1 个文件缺失或损坏</translation>
    </message>
    <message>
        <source>the verification was closed before its end</source>
        <translation>校验在完成之前被关闭了</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>
%1(%2):%3</source>
        <translation>
%1（%2）：%3</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;download selected packges from server.&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;下载选中的软件包&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;verify files of packages installed in this computer.&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;校验本地计算机已经安装的软件包中文件的完整性.&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>A new version %1 found, do you want to update?</source>
        <translation>发现了新版本的包管理器 %1，是否升级？</translation>
    </message>
    <message>
        <source>&amp;About</source>
        <translation>关于(&amp;A)</translation>
    </message>
    <message>
        <source>Check Update</source>
        <translation>检查更新</translation>
    </message>
    <message>
        <source>Detail</source>
        <translation>详情</translation>
    </message>
    <message>
        <source>Do you want to import token?</source>
        <translation>要导入许可文件吗？</translation>
    </message>
    <message>
        <source>Download</source>
        <translation>下载</translation>
    </message>
    <message>
        <source>Import Token</source>
        <translation>导入许可文件</translation>
    </message>
    <message>
        <source>Local Packages</source>
        <translation>本地软件包</translation>
    </message>
    <message>
        <source>Missing:</source>
        <translation>缺失的包：</translation>
    </message>
    <message>
        <source>Need Update:</source>
        <translation>需要升级的包：</translation>
    </message>
    <message>
        <source>Need to download/update packages</source>
        <translation>需要更新或下载的包</translation>
    </message>
    <message>
        <source>New version found</source>
        <translation>发现了新版本</translation>
    </message>
    <message>
        <source>Nimbra Package Manager</source>
        <translation>Nimbra科技包管理器</translation>
    </message>
    <message>
        <source>Nimbra Package Manager: %1</source>
        <translation>Nimbra科技股份有限公司软件包管理:%1</translation>
    </message>
    <message>
        <source>Package %1 removed, do you want to delete?</source>
        <translation>包 %1 已经在服务器端被删除，是否删除本地记录？</translation>
    </message>
    <message>
        <source>Package Manager</source>
        <translation>软件包管理</translation>
    </message>
    <message>
        <source>Package Name</source>
        <translation>软件包名</translation>
    </message>
    <message>
        <source>Readme</source>
        <translation>说明</translation>
    </message>
    <message>
        <source>Remote Packaged Removed</source>
        <translation>远端软件包已经删除</translation>
    </message>
    <message>
        <source>Run</source>
        <translation>执行</translation>
    </message>
    <message>
        <source>Select All</source>
        <translation>全选</translation>
    </message>
    <message>
        <source>Select Token File</source>
        <translation>选择许可文件</translation>
    </message>
    <message>
        <source>Show</source>
        <translation>文件管理器中显示</translation>
    </message>
    <message>
        <source>Token (*.tk)</source>
        <translation>许可文件 (*.tk)</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>升级</translation>
    </message>
    <message>
        <source>Update %1</source>
        <translation>更新 %1</translation>
    </message>
    <message>
        <source>Verify</source>
        <translation>校验</translation>
    </message>
    <message>
        <source>Verify Local Packages</source>
        <translation>校验本地软件包</translation>
    </message>
    <message>
        <source>Version</source>
        <translation>版本</translation>
    </message>
    <message>
        <source>Version: %1</source>
        <translation>包版本：%1</translation>
    </message>
    <message>
        <source>You do not have a valid token</source>
        <translation>你还没有一个有效的许可文件</translation>
    </message>
    <message>
        <source>base dir not exists</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>dir %1 not exists</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The checked versions leave dependencies unmet</source>
        <translation>选中的版本有未满足的依赖</translation>
    </message>
    <message>
        <source>Download anyway?</source>
        <translation>仍然下载吗？</translation>
    </message>
    <message>
        <source>Installing %1 %2 leaves dependencies unmet</source>
        <translation>安装 %1 %2 会留下未满足的依赖</translation>
    </message>
    <message>
        <source>Install it anyway?</source>
        <translation>仍然安装吗？</translation>
    </message>
    <message>
        <source>%1 %2 is installed. Replace it with the older version %3?</source>
        <translation>已安装 %1 %2。要用较旧的版本 %3 替换它吗？</translation>
    </message>
    <message>
        <source>%1 does not exist</source>
        <translation>%1 不存在</translation>
    </message>
    <message>
        <source>%1 could not be started</source>
        <translation>无法启动 %1</translation>
    </message>
    <message>
        <source>The file manager could not be started to show %1</source>
        <translation>无法启动文件管理器来显示 %1</translation>
    </message>
    <message>
        <source>&amp;File</source>
        <translation>文件(&amp;F)</translation>
    </message>
    <message>
        <source>Fetching the package list from %1…</source>
        <translation>正在从 %1 获取软件包列表…</translation>
    </message>
    <message>
        <source>The server lists no packages.</source>
        <translation>服务器上没有软件包。</translation>
    </message>
    <message>
        <source>Filter by name or readme</source>
        <translation>按名称或说明筛选</translation>
    </message>
    <message>
        <source>Nothing to download</source>
        <translation>没有需要下载的内容</translation>
    </message>
    <message>
        <source>Check the versions to download in the tree first.</source>
        <translation>请先在列表中勾选要下载的版本。</translation>
    </message>
    <message>
        <source>Every checked version is installed already; &quot;Verify&quot; checks that their files are intact.</source>
        <translation>勾选的版本都已安装；“校验”可检查它们的文件是否完好。</translation>
    </message>
    <message>
        <source>Needed by them:</source>
        <translation>它们依赖的包：</translation>
    </message>
</context>
<context>
    <name>MessageBoxes</name>
    <message>
        <source>… and %1 more, listed under the details</source>
        <translation>……另有 %1 项，列在详细信息中</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>Cannot find valid token, you may need to import one</source>
        <translation>找不到有效的许可文件，请导入一个有效的许可文件</translation>
    </message>
    <message>
        <source>Invalid setting</source>
        <translation>无效的设置</translation>
    </message>
    <message>
        <source>server/publickey in %1 holds &quot;%2&quot;, which is not a public key: each key is the one line of a catalogue.pub file (44 characters of base64), several separated by commas</source>
        <translation>%1 中的 server/publickey 含有“%2”，它不是公钥：每个公钥是一个 catalogue.pub 文件中的那一行（44 个 base64 字符），多个公钥之间用逗号分隔</translation>
    </message>
    <message>
        <source>Name: %1
Path: %2
Readme: %3
</source>
        <translation>名称: %1
路径: %2
说明: %3
</translation>
    </message>
    <message>
        <source>Name: %1
Readme: %2
</source>
        <translation>名称:%1
说明:%2
</translation>
    </message>
    <message>
        <source>Nimbra Package Manager</source>
        <translation>Nimbra科技包管理器</translation>
    </message>
    <message>
        <source>No valid token</source>
        <translation>没有有效的许可文件</translation>
    </message>
    <message>
        <source>Version: %1
Readme: %2
</source>
        <translation>版本: %1
说明: %2
</translation>
    </message>
    <message>
        <source>name/version</source>
        <translation>包名/版本</translation>
    </message>
    <message>
        <source>path</source>
        <translation>路径</translation>
    </message>
    <message>
        <source>readme</source>
        <translation>说明</translation>
    </message>
    <message>
        <source>server/url in %1 is not an http or https address</source>
        <translation>%1 中的 server/url 不是 http 或 https 地址</translation>
    </message>
</context>
<context>
    <name>Session</name>
    <message>
        <source>%1 is a symbolic link: it is not followed, and the program&apos;s own file takes its place</source>
        <translation>%1 是符号链接:不会跟随它,程序自己的文件将取代它</translation>
    </message>
    <message>
        <source>%1 is a symbolic link that cannot be removed: it is ignored</source>
        <translation>%1 是无法删除的符号链接:已忽略</translation>
    </message>
    <message>
        <source>%1 is not a regular file: it is ignored</source>
        <translation>%1 不是普通文件:已忽略</translation>
    </message>
    <message>
        <source>%1 is not a regular file</source>
        <translation>%1 不是普通文件</translation>
    </message>
    <message>
        <source>Import token failed: %1</source>
        <translation>导入许可文件失败:%1</translation>
    </message>
    <message>
        <source>Not a Valid Token %1</source>
        <translation>无效的许可文件</translation>
    </message>
    <message>
        <source>Token %1 already expired at %2</source>
        <translation>许可文件 %1 已经在 %2 过期</translation>
    </message>
    <message>
        <source>Token Imported Successfully</source>
        <translation>许可文件导入成功</translation>
    </message>
    <message>
        <source>not a regular file</source>
        <translation>不是普通文件</translation>
    </message>
    <message>
        <source>the file is larger than %1 KiB</source>
        <translation>文件大于 %1 KiB</translation>
    </message>
    <message>
        <source>not removed: %1</source>
        <translation>未删除：%1</translation>
    </message>
</context>
<context>
    <name>TokenVerifyManager</name>
    <message>
        <source>invalid format</source>
        <translation>描述文件格式错误</translation>
    </message>
    <message>
        <source>invalid token</source>
        <translation>无效的Token</translation>
    </message>
    <message>
        <source>network error</source>
        <translation>网络错误</translation>
    </message>
</context>
<context>
    <name>UpdateCheck</name>
    <message>
        <source>%1 %2 needs %3, but %4 would be installed</source>
        <translation>%1 %2 需要 %3，但将被安装的是 %4</translation>
    </message>
    <message>
        <source>%1 %2 needs %3, which would not be installed</source>
        <translation>%1 %2 需要 %3，但它不会被安装</translation>
    </message>
    <message>
        <source>Alreay newest version %1</source>
        <translation>已经是最新的版本 %1</translation>
    </message>
    <message>
        <source>Cannot get information from server, current version %1</source>
        <translation>从服务器中获取版本信息失败，当前包管理版本 %1</translation>
    </message>
    <message>
        <source>Check Update Failed</source>
        <translation>检查更新失败</translation>
    </message>
    <message>
        <source>Failed to record packages</source>
        <translation>记录软件包失败</translation>
    </message>
    <message>
        <source>No such packages</source>
        <translation>没有这个名字的包</translation>
    </message>
    <message>
        <source>Server: %1</source>
        <translation>服务器：%1</translation>
    </message>
    <message>
        <source>The installer %1 could not be opened</source>
        <translation>无法打开安装程序 %1</translation>
    </message>
    <message>
        <source>The local database %1 did not record the download: %2</source>
        <translation>本地数据库 %1 未能记录此次下载：%2</translation>
    </message>
    <message>
        <source>the following package(s) [%1] not exist</source>
        <translation>软件包 [%1] 等不存在</translation>
    </message>
    <message>
        <source>The check could not put everything in place</source>
        <translation>检查未能使所有软件包和文件就绪</translation>
    </message>
    <message>
        <source>%1 %2 (left out: installing it leaves dependencies unmet)</source>
        <translation>%1 %2（未安装：安装它会使依赖无法满足）</translation>
    </message>
    <message>
        <source>%1 %2 (left out: a newer version is installed)</source>
        <translation>%1 %2（未安装：已安装更新的版本）</translation>
    </message>
    <message>
        <source>%1 %2 (not every file could be installed)</source>
        <translation>%1 %2（部分文件未能安装）</translation>
    </message>
    <message>
        <source>%1 (left out: a file of it would replace another package&apos;s)</source>
        <translation>%1（未安装：它的文件会替换另一个软件包的文件）</translation>
    </message>
    <message>
        <source>The installer %1 is not signed by %2, the publisher of this program; it was not opened</source>
        <translation>安装程序 %1 不是由本程序的发布者 %2 签名的；未打开它</translation>
    </message>
</context>
<context>
    <name>VerifyJob</name>
    <message>
        <source>    O.K.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>    checksum mismatch</source>
        <translation>    验证码错误</translation>
    </message>
    <message>
        <source>    not exists</source>
        <translation>    不存在</translation>
    </message>
    <message>
        <source>    open failed</source>
        <translation>    打开失败</translation>
    </message>
    <message>
        <source>  file: %1</source>
        <translation>  文件:%1</translation>
    </message>
    <message>
        <source>scaning package: %1</source>
        <translation>扫描包: %1</translation>
    </message>
    <message>
        <source>a folder is in its place</source>
        <translation>该位置是一个文件夹</translation>
    </message>
    <message>
        <source>it cannot be opened for reading</source>
        <translation>无法打开读取</translation>
    </message>
    <message>
        <source>%1 (cannot be read: %2)</source>
        <translation>%1（无法读取：%2）</translation>
    </message>
    <message>
        <source>%1 (damaged)</source>
        <translation>%1（已损坏）</translation>
    </message>
    <message>
        <source>%1 (missing)</source>
        <translation>%1（缺失）</translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <source>do self check</source>
        <translation>自更新检查</translation>
    </message>
    <message>
        <source>ignore missing packages</source>
        <translation>忽略缺失的软件包</translation>
    </message>
    <message>
        <source>packages to check</source>
        <translation>需要检查的包</translation>
    </message>
    <message>
        <source>base dir</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>answer every question with its default button, show no message box</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>--purge removes everything the program installed; give --yes with it</source>
        <translation>--purge 会删除程序安装的全部内容；请同时给出 --yes</translation>
    </message>
    <message>
        <source>remove every installed package&apos;s files and the program&apos;s data from the base dir</source>
        <translation>从基础目录删除所有已安装软件包的文件和程序的数据</translation>
    </message>
    <message>
        <source>with a check or --list: print what was done as one JSON document on standard output</source>
        <translation>与检查或 --list 一起使用：在标准输出上以一个 JSON 文档给出所做的事</translation>
    </message>
    <message>
        <source>list the installed packages with the catalogue&apos;s newest versions; changes nothing</source>
        <translation>列出已安装的软件包及目录中的最新版本；不做任何更改</translation>
    </message>
    <message>
        <source>append a log of the run&apos;s requests, files and questions to &lt;file&gt;</source>
        <translation>把本次运行的请求、文件和问题的日志追加到 &lt;file&gt;</translation>
    </message>
    <message>
        <source>--list takes no package names and neither --update nor --purge</source>
        <translation>--list 不接受软件包名称，也不能与 --update 或 --purge 一起使用</translation>
    </message>
    <message>
        <source>--json describes a check or --list: name packages, or give --update, --yes or --list with it</source>
        <translation>--json 描述一次检查或 --list：请同时给出软件包名称，或 --update、--yes 或 --list</translation>
    </message>
    <message>
        <source>Package</source>
        <translation>软件包</translation>
    </message>
    <message>
        <source>Installed</source>
        <translation>已安装</translation>
    </message>
    <message>
        <source>Newest</source>
        <translation>最新</translation>
    </message>
    <message>
        <source>Status</source>
        <translation>状态</translation>
    </message>
    <message>
        <source>not in the catalogue</source>
        <translation>不在目录中</translation>
    </message>
    <message>
        <source>update available</source>
        <translation>有可用更新</translation>
    </message>
    <message>
        <source>current</source>
        <translation>最新版本</translation>
    </message>
    <message>
        <source>Exit codes:
  0  done: every package checked is in place, the program is the newest, or the list is printed
  1  a named package exists neither here nor in the catalogue; a self-check started the new
     version&apos;s installer; or the command line could not be read
  2  the download was declined; a self-check installed no newer version
  3  no valid token, a setting of config.ini that cannot be used (server/url, server/publickey),
     or the catalogue could not be fetched or was refused
  4  not every file could be put in place
  5  nothing was changed: another copy of the program is installing into the base dir, or the
     local database cannot be read</source>
        <translation>退出代码：
  0  完成：所检查的每个软件包都已就位，程序已是最新版本，或列表已打印
  1  指定的软件包在本地和目录中都不存在；自检已启动新版本的安装程序；
     或无法读取命令行
  2  下载被拒绝；自检未安装更新的版本
  3  没有有效的令牌，config.ini 中有无法使用的设置（server/url、server/publickey），
     或无法获取目录或目录被拒绝
  4  并非每个文件都能就位
  5  未做任何更改：另一个程序副本正在向基础目录安装，或无法读取本地数据库</translation>
    </message>
</context>
<context>
    <name>RunLog</name>
    <message>
        <source>The log %1 cannot be written (%2); the run goes on without it</source>
        <translation>无法写入日志 %1（%2）；运行将在没有日志的情况下继续</translation>
    </message>
    <message>
        <source>it is a symbolic link</source>
        <translation>它是一个符号链接</translation>
    </message>
    <message>
        <source>it is not a regular file</source>
        <translation>它不是普通文件</translation>
    </message>
</context>
</TS>
