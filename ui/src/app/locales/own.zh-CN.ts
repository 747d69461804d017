// Simplified Chinese texts of the page's own beyond its text tables, key for
// key as in own.en-US.
import type { OwnTexts } from './own.en-US'

const ownZhCN: OwnTexts = {
  keyTree: {
    emptyName: '（空名称）',
    loadAll: '全部加载',
    stop: '停止',
    loaded: '已加载 {loaded} 个键',
    progress: '已加载 {loaded} / {total} 个键',
    confirmTitle: '加载全部键',
    confirmBody: '该数据库共有 {total} 个键，全部加载需要较长时间并占用较多内存。确定全部加载吗？',
  },
  stringView: {
    notText: '该值不是 UTF-8 文本，请下载以查看其字节。',
    tooLarge: '该值大于 16 MiB，无法在此编辑，请下载查看。',
  },
  listView: {
    listChanged: '列表在读取本页之后已被修改，因此未做任何更改。已重新读取本页。',
    notText: '该元素不是 UTF-8 文本，在此编辑会改变它的字节，因此不能编辑。删除和查看仍可使用。',
  },
  console: {
    reading: '正在读取消息……（点“停止”或按 Ctrl+C 结束）',
    streamCounts: '已收到 {received} 条消息，丢弃 {dropped} 条',
    streamEnded: '（消息流已结束：{reason}）',
    dropped: '（此处丢弃了 {count} 条消息：页面来不及处理）',
    stopped: '（已停止）',
    notSent: '（未发送）',
    running: '正在执行……（点“停止”或按 Ctrl+C 停止）',
    busy: '执行中',
    stop: '停止',
    clear: '清空输出（Ctrl+L）',
    copyAll: '复制全部输出',
    copyReply: '复制该命令的回复',
    copied: '已复制',
    noHost: '该标签页的已保存连接已不存在：请关闭标签页后重新连接。',
    transaction:
      '(error) 此处不执行 {command}：控制台的每条命令都使用单独的连接，事务或 WATCH 无法跨越多条命令。需要一起执行的命令请使用 EVAL 或脚本。',
    noDocs: '服务器没有提供命令说明（COMMAND DOCS 和 COMMAND 均失败），无法提供帮助。',
    helpIntro: '输入 HELP 加命令名（如 “HELP SET”）查看语法；按 Tab 补全命令名。',
    noHelp: '没有 {command} 的帮助：服务器不认识该命令。',
    summary: '说明',
    dangerTitle: '执行 {command}？',
    dangerBody: '{command} 可能清除数据，或让服务器对所有客户端停顿。它将在 {host}（{address}）的 {db} 号数据库上执行。',
    dangerGo: '执行 {command}',
    dangerCancel: '取消',
    readOnlyBadge: '只读',
    readOnlyTitle: '该连接为只读：会写入的命令在发送前即被拒绝。',
    readOnlyRefused: '{host} 为只读：{command} 会写入服务器，因此未发送。',
    readOnlyUnknown: '{host} 为只读，而服务器无法说明 {command} 是否会写入（{reason}），因此未发送。',
  },
}

export default ownZhCN
