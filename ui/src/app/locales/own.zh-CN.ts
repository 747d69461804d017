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
    confirmUnknown: '数据库没有说明它有多少个键。全部加载可能需要较长时间并占用较多内存。确定全部加载吗？',
    beyondTitle: '继续加载？',
    beyondBody: '数据库称有 {total} 个键，但扫描至今已带来 {loaded} 个，且仍在继续。要继续加载吗？',
    beyondUnknown: '扫描至今已带来 {loaded} 个键，且仍在继续；数据库没有说明它有多少个键。要继续加载吗？',
    unreadable: '服务器对键扫描的回复无法识别，因此没有加载任何键。',
    cycled: '服务器的键扫描回到了已经到过的位置，因此全部加载已停止。已加载的键每个只列出一次。',
  },
  databaseSelector: {
    number: '数据库 0 到 {last}',
    open: '打开',
    invalid: '请输入 0 到 {last} 之间的数据库编号。',
  },
  cutText: {
    more: '（共 {bytes} 字节）',
  },
  stringView: {
    notText: '该值不是 UTF-8 文本，请下载以查看其字节。',
    tooLarge: '该值大于 16 MiB，无法在此编辑，请下载查看。',
  },
  listView: {
    listChanged: '列表在读取本页之后已被修改，因此未做任何更改。已重新读取本页。',
    notText: '该元素不是 UTF-8 文本，在此编辑会改变它的字节，因此不能编辑。删除和查看仍可使用。',
  },
}

export default ownZhCN
